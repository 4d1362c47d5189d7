#pragma once
// The table of the program's commands: name, where it runs, and its start.

#include "app/dispatch.hpp"
#include "app/hub_commands.hpp"
#include "app/window_commands.hpp"

namespace app {

inline constexpr CommandTable kCommands{std::array{
    CommandEntry{"lan_private_addresses", Runs::Inline, &lan_private_addresses_command},
    CommandEntry{"app_window_ready", Runs::Task, &app_window_ready_command},
    CommandEntry{"open_customer_display", Runs::Task, &open_customer_display_command},
    CommandEntry{"close_customer_display", Runs::Inline, &close_customer_display_command},
}};

}  // namespace app
