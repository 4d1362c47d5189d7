// The table of the program's commands. Each row names the command, its body,
// where it runs and the inputs the body takes, in reading order (see
// framework/core/binding.hpp). The rows are ordered by area.

#include "app/command_table.hpp"

#include "app/hub_commands.hpp"
#include "app/serial_commands.hpp"
#include "app/store_inputs.hpp"
#include "app/window_commands.hpp"
#include "crash_log/crash_take.hpp"
#include "customer_display/customer_display.hpp"
#include "discovery/discover.hpp"
#include "framework/core/binding.hpp"
#include "lan_hub/presence/hub_discovery.hpp"
#include "lan_hub/presence/private_addresses.hpp"
#include "local_store/store_commands.hpp"
#include "machine_id/machine_id.hpp"
#include "printers/print_jobs.hpp"
#include "serial_ports/port_commands.hpp"

namespace app {
namespace {

using fw::Arg;
using fw::BlockingOrNull;
using fw::CallingApp;
using fw::CallingWindow;
using fw::Inline;
using fw::Lane;
using fw::Opt;
using fw::row;
using fw::State;
using fw::Task;
using StopsAsPrintJob = fw::Blocking<printers::kJobStoppedSentence>;

// The grouping below is for the reader only: sorted_by_length rearranges the rows during
// compilation, and its result is what kCommands is built from. std::array deduces its length and
// element type from the list, so a new row needs no count changed, but every row<...>() has to
// yield the same type whatever inputs it names. The quoted command name is independent of the
// function behind it: "print_raw" runs prepare_print_raw, so renaming the function leaves callers
// alone, while changing the string does not. Hub rows that keep state between calls take the same
// State<lan_hub::HubState>, and the three store rows share LocalStoreState and run on Lane.
constexpr auto kRows = fw::sorted_by_length(std::array{
    // windows
    row<"app_window_ready", &app_window_ready, Task, CallingWindow, CallingApp, Opt<std::string, "background">>(),
    row<"open_customer_display", &customer_display::open_customer_display, Task, CallingApp>(),
    row<"close_customer_display", &customer_display::close_customer_display, Inline, CallingApp>(),
    // crash records and identity
    row<"crash_log_take", &crash_log::crash_log_take, Inline>(),
    row<"machine_id", &machine_id::machine_id_work, BlockingOrNull>(),
    // printing
    row<"print_raw", &printers::prepare_print_raw, StopsAsPrintJob, Arg<fw::Json, "target">,
        Arg<std::string, "data_b64">>(),
    row<"print_pdf", &printers::prepare_print_pdf, StopsAsPrintJob, Opt<std::string, "printer_name">,
        Arg<std::string, "pdf_b64">>(),
    row<"printer_status", &printers::prepare_printer_status, StopsAsPrintJob, Arg<fw::Json, "target">>(),
    row<"discover_network_printers", &discovery::prepare_discover_network_printers, StopsAsPrintJob,
        Opt<std::uint64_t, "timeout_ms">>(),
    row<"list_usb_printers", &printers::prepare_list_usb_printers, StopsAsPrintJob>(),
    row<"printers_list", &printers::prepare_printers_list, StopsAsPrintJob>(),
    row<"open_bluetooth_settings", &printers::prepare_open_bluetooth_settings, StopsAsPrintJob>(),
    // serial ports and cash drawers
    row<"list_serial_ports", &list_serial_ports, Inline>(),
    row<"serial_write", &serial_ports::serial_write, Inline, Arg<std::string, "port">, Arg<std::uint32_t, "baudRate">,
        Arg<std::vector<std::uint8_t>, "data">>(),
    row<"serial_probe", &serial_ports::serial_probe, Inline, Arg<std::string, "port">,
        Arg<std::uint32_t, "baudRate">>(),
    row<"open_cash_drawer", &serial_ports::open_cash_drawer, Inline, Arg<std::string, "port">,
        Arg<std::uint32_t, "baudRate">>(),
    // kitchen hub
    row<"lan_hub_start", &lan_hub_start, Task, CallingApp, State<lan_hub::HubState>, Arg<std::string, "key_b64">,
        Arg<std::string, "shop">, Arg<std::string, "branch">, Opt<std::string, "hub_id">, Opt<std::uint16_t, "port">>(),
    row<"lan_hub_stop", &lan_hub::lan_hub_stop, Task, State<lan_hub::HubState>>(),
    row<"lan_hub_status", &lan_hub::lan_hub_status, Task, State<lan_hub::HubState>>(),
    row<"lan_hub_publish", &lan_hub_publish, Task, State<lan_hub::HubState>, Arg<fw::Json, "event">>(),
    row<"lan_hub_state", &lan_hub_state, Task, State<lan_hub::HubState>, Opt<std::uint64_t, "since">>(),
    row<"lan_hub_bump", &lan_hub_bump, Task, State<lan_hub::HubState>, Arg<std::string, "ticket">,
        Arg<std::vector<std::string>, "items">, Arg<std::string, "action">>(),
    row<"lan_hub_set_peers", &lan_hub_set_peers, Task, State<lan_hub::HubState>,
        Arg<std::vector<lan_hub::Peer>, "peers">, Opt<lan_hub::FloorAuth, "floor">>(),
    row<"lan_hub_rpc_take", &lan_hub_rpc_take, Task, State<lan_hub::HubState>>(),
    row<"lan_hub_rpc_reply", &lan_hub_rpc_reply, Task, State<lan_hub::HubState>, Arg<std::string, "id">,
        Arg<fw::Json, "result">>(),
    row<"lan_hub_touch", &lan_hub_touch, Task, State<lan_hub::HubState>>(),
    row<"lan_hub_discover", &lan_hub::lan_hub_discover, Task, Arg<std::string, "branch_hash">,
        Opt<std::uint64_t, "timeout_ms">>(),
    row<"lan_private_addresses", &lan_hub::private_ipv4_addresses, Inline>(),
    // local store
    row<"local_store_batch", &local_store::local_store_batch, Lane, State<local_store::LocalStoreState>, BatchInput>(),
    row<"local_store_query", &local_store::local_store_query, Lane, State<local_store::LocalStoreState>, QueryInput>(),
    row<"local_store_info", &local_store::local_store_info, Lane, State<local_store::LocalStoreState>>(),
});

}  // namespace

// A constexpr variable at namespace scope has internal linkage by default; the extern declaration
// in the header, included above, is what makes this one visible to other files. Drop that include
// and they no longer link. Being a constant, the set is ready before any dynamic initializer runs,
// so there is no start-up order to respect. It must stay below kRows, which it is built from.
constexpr fw::CommandSet kCommands{kRows};

// Takes the call by value, so the caller gives it up whether or not the name matches and can't use
// it for a second attempt after a false.
bool dispatch_command(fw::NativeCall call) {
  // The lookup has to be a statement of its own, ahead of the move. Folded into the arguments of
  // run_command, it could read call.command after the call had been moved from, because C++ leaves
  // the order of evaluating arguments open.
  const fw::CommandEntry* entry = kCommands.find(call.command);
  // The entry is passed on untested, so a name without a row is dealt with inside run_command, and
  // its result is returned unchanged. Nothing here may touch the call after this line.
  return fw::run_command(entry, std::move(call));
}

}  // namespace app
