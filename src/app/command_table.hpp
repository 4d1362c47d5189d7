#pragma once
// The table of the program's commands: name, where it runs (inline on the
// main thread, or as a task of the async runtime), and its start.

#include "app/crash_commands.hpp"
#include "app/dispatch.hpp"
#include "app/hub_commands.hpp"
#include "app/print_commands.hpp"
#include "app/serial_commands.hpp"
#include "app/store_commands.hpp"
#include "app/window_commands.hpp"

namespace app {

inline constexpr CommandTable kCommands{std::array{
    CommandEntry{"app_window_ready", Runs::Task, &app_window_ready_command},
    CommandEntry{"open_customer_display", Runs::Task, &open_customer_display_command},
    CommandEntry{"close_customer_display", Runs::Inline, &close_customer_display_command},
    CommandEntry{"crash_log_take", Runs::Inline, &crash_log_take_command},
    CommandEntry{"machine_id", Runs::Task, &machine_id_command},
    CommandEntry{"print_raw", Runs::Task, &print_raw_command},
    CommandEntry{"print_pdf", Runs::Task, &print_pdf_command},
    CommandEntry{"list_usb_printers", Runs::Task, &list_usb_printers_command},
    CommandEntry{"list_serial_ports", Runs::Inline, &list_serial_ports_command},
    CommandEntry{"serial_write", Runs::Inline, &serial_write_command},
    CommandEntry{"serial_probe", Runs::Inline, &serial_probe_command},
    CommandEntry{"open_cash_drawer", Runs::Inline, &open_cash_drawer_command},
    CommandEntry{"lan_hub_publish", Runs::Task, &lan_hub_publish_command},
    CommandEntry{"lan_hub_state", Runs::Task, &lan_hub_state_command},
    CommandEntry{"lan_hub_bump", Runs::Task, &lan_hub_bump_command},
    CommandEntry{"lan_private_addresses", Runs::Inline, &lan_private_addresses_command},
    CommandEntry{"local_store_batch", Runs::Task, &local_store_batch_command},
    CommandEntry{"local_store_query", Runs::Task, &local_store_query_command},
    CommandEntry{"local_store_info", Runs::Task, &local_store_info_command},
}};

}  // namespace app
