#pragma once
// The hardware identifier's command.

#include <optional>
#include <string>

namespace app {

// The work of `machine_id`: the identifier as text, or nothing.
using MachineIdWork = std::optional<std::string> (*)();
MachineIdWork machine_id_work();

}  // namespace app
