#pragma once
// The table of the program's commands: name, where it runs, and its start.

#include "app/dispatch.hpp"
#include "app/hub_commands.hpp"
#include "app/store_commands.hpp"

namespace app {

inline constexpr CommandTable kCommands{std::array{
    CommandEntry{"lan_private_addresses", Runs::Inline, &lan_private_addresses_command},
    CommandEntry{"local_store_batch", Runs::Task, &local_store_batch_command},
    CommandEntry{"local_store_query", Runs::Task, &local_store_query_command},
    CommandEntry{"local_store_info", Runs::Task, &local_store_info_command},
}};

}  // namespace app
