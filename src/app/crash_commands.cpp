/*
 * Supplies the work of `machine_id` as a plain function pointer, converted from a lambda without
 * captures.
 */
#include "app/crash_commands.hpp"

#include "machine_id/machine_id.hpp"

namespace app {

MachineIdWork machine_id_work() {
  return [] { return machine_id::read_platform_uuid(); };
}

}  // namespace app
