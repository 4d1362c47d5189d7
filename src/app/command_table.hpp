#pragma once
// The table of the program's commands: name, where it runs, and its start.

#include "app/dispatch.hpp"
#include "app/hub_commands.hpp"

namespace app {

inline constexpr CommandTable kCommands{std::array{
    CommandEntry{"lan_private_addresses", Runs::Inline, &lan_private_addresses_command},
    CommandEntry{"lan_hub_publish", Runs::Task, &lan_hub_publish_command},
    CommandEntry{"lan_hub_state", Runs::Task, &lan_hub_state_command},
    CommandEntry{"lan_hub_bump", Runs::Task, &lan_hub_bump_command},
}};

}  // namespace app
