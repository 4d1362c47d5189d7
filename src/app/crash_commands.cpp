#include "app/crash_commands.hpp"

#include "crash_log/crash_take.hpp"
#include "framework/core/runtime.hpp"
#include "machine_id/machine_id.hpp"

namespace app {

void crash_log_take_command(fw::NativeCall& call) { call.reply.resolve(crash_log::crash_log_take()); }

void machine_id_command(fw::NativeCall& call) {
  auto job = fw::Runtime::shared().spawn_blocking([] { return machine_id::read_platform_uuid(); });
  // A job that ended without a result answers null, as an absent identifier does.
  const std::optional<std::optional<std::string>> outcome = job.wait();
  if (outcome && *outcome) {
    call.reply.resolve(fw::Json(**outcome));
  } else {
    call.reply.resolve_null();
  }
}

}  // namespace app
