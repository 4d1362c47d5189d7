#pragma once
// The table of the program's commands: name, where it runs, and its start.

#include "app/dispatch.hpp"
#include "app/hub_commands.hpp"

namespace app {

inline constexpr CommandTable kCommands{std::array{
    CommandEntry{"lan_private_addresses", Runs::Inline, &lan_private_addresses_command},
}};

}  // namespace app
