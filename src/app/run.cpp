/*
 * Starts the program and runs it until the process ends. run() has the application context filled
 * on a thread of its own, then make_builder picks the services by the context's settings and adds
 * the hooks and the commands. The builder must read the context before build() takes it by move. A
 * failure to start the context thread or to build the application is raised as a fault.
 */
#include "app/run.hpp"

#include <cstdio>

#include "app/command_table.hpp"
#include "app/context.hpp"
#include "app/setup.hpp"
#include "assets/web_bundle.hpp"
#include "customer_display/customer_display.hpp"
#include "framework/core/fault.hpp"
#include "framework/core/process.hpp"
#include "framework/core/thread.hpp"
#include "framework/services/autostart_service.hpp"
#include "framework/services/core_services.hpp"
#include "framework/services/dialog_service.hpp"
#include "framework/services/fs_service.hpp"
#include "framework/services/http_service.hpp"
#include "framework/services/notification_service.hpp"
#include "framework/services/os_service.hpp"
#include "framework/services/process_service.hpp"
#include "framework/services/shell_service.hpp"
#include "framework/services/single_instance.hpp"
#include "framework/services/store_service.hpp"
#include "framework/services/window_state.hpp"
#include "main_window/reveal.hpp"
#include "support/unicode.hpp"

namespace app {
namespace {

// This is 8,388,608 bytes. The fault text in build_context_on_own_thread spells the size out as
// 8MiB, so the two must change together.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// The type is tested first, so text is only read from a string. A string of white space alone
// trims to nothing and counts as blank.
bool is_non_blank_text(const fw::Json& value) {
  return value.is_string() && !support::trim_white_space(value.get_ref<const std::string&>()).empty();
}

fw::AppContext build_context_on_own_thread() {
  fw::AppContext context;
  assets::AssetTable table = assets::web_bundle();
  auto builder = fw::spawn_thread(fw::ThreadOptions{"generated-context", kContextStackSize},
                                  [&context, table] { context_thread_main(table, context); });
  if (!builder) fw::raise_fault("unable to create thread with 8MiB stack: " + builder.error());
  // The thread writes into the local `context` through a reference, so it must have ended before
  // the return.
  builder->join();
  return context;
}

}  // namespace

// A missing or mistyped entry means no, not an error. One good endpoint is enough: with a
// non-blank "pubkey", the endpoints ["", "x"] pass, while [""] and [] do not.
bool updater_settings_pass(const fw::Json& service_settings) {
  if (!service_settings.is_object()) return false;
  auto entry = service_settings.find("updater");
  if (entry == service_settings.end() || !entry->is_object()) return false;
  auto pubkey = entry->find("pubkey");
  if (pubkey == entry->end() || !is_non_blank_text(*pubkey)) return false;
  auto endpoints = entry->find("endpoints");
  if (endpoints == entry->end() || !endpoints->is_array()) return false;
  return std::ranges::any_of(*endpoints, is_non_blank_text);
}

// The views point at string literals, so they stay valid after the return. Without the updater
// there are eleven keys; with it there are twelve, and it stands second.
std::vector<std::string_view> planned_service_keys(const fw::Json& service_settings) {
  std::vector<std::string_view> keys{"single-instance"};
  if (updater_settings_pass(service_settings)) keys.push_back("updater");
  for (std::string_view key :
       {"autostart", "window-state", "dialog", "fs", "shell", "notification", "os", "store", "process", "http"}) {
    keys.push_back(key);
  }
  return keys;
}

std::unique_ptr<fw::Service> make_service(std::string_view key) {
  if (key == "single-instance") return std::make_unique<fw::SingleInstanceService>(main_window::on_second_instance);
  if (key == "window-state") {
    fw::WindowStateSettings settings;
    settings.denylist = {std::string(customer_display::kCustomerDisplayLabel)};
    // The first restore of the main window is left to setup_app, which applies size, position and
    // decorations while the window is hidden.
    settings.skip_initial_state = {std::string(fw::kMainWindowLabel)};
    settings.state_flags = fw::kStateSize | fw::kStatePosition | fw::kStateMaximized | fw::kStateDecorations |
                           fw::kStateFullscreen;
    return std::make_unique<fw::WindowStateService>(std::move(settings));
  }
  if (key == "autostart") return std::make_unique<fw::AutostartService>();
  if (key == "dialog") return std::make_unique<fw::DialogService>();
  if (key == "fs") return std::make_unique<fw::FsService>();
  if (key == "shell") return std::make_unique<fw::ShellService>();
  if (key == "notification") return std::make_unique<fw::NotificationService>();
  if (key == "os") return std::make_unique<fw::OsService>();
  if (key == "store") return std::make_unique<fw::StoreService>();
  if (key == "process") return std::make_unique<fw::ProcessService>();
  if (key == "http") return std::make_unique<fw::HttpService>();
  // Every key in planned_service_keys except "updater" has a branch above. A new key without one
  // would end here, and make_builder would leave its service out with only a message on stderr.
  return nullptr;
}

fw::Builder make_builder(const fw::AppContext& context) {
  fw::Builder builder;
  fw::add_core_services(builder);
  for (std::string_view key : planned_service_keys(context.service_settings)) {
    if (auto service = make_service(key)) {
      builder.service(std::move(service));
    } else {
      // Only the updater is planned without a service: a configuration may
      // ask for one, and the program starts without it.
      std::fprintf(
          stderr,
          "the configuration asks for the %.*s service, which this program does not have; it starts without it\n",
          static_cast<int>(key.size()), key.data());
    }
  }
  // setup_app puts the store's and the hub's states under the application's management, which
  // their commands depend on.
  builder.setup(setup_app);
  builder.on_window_event(customer_display::on_window_event);
  builder.commands(kCommands);
  return builder;
}

void run(std::unique_ptr<fw::Backend> backend) {
  fw::AppContext context = build_context_on_own_thread();
  fw::Builder builder = make_builder(context);
  auto app = builder.build(std::move(context), std::move(backend));
  if (!app) fw::raise_fault("error while running the application: " + app.error());
  // The handler is empty because nothing here reacts to the loop's events; only the exit code
  // matters.
  int code = (*app)->run([](fw::App&, fw::RunEvent) {});
  // The restart is checked first, because exit_process ends the process and nothing after it would
  // run.
  if ((*app)->restart_requested()) fw::restart_process();
  fw::exit_process(code);
}

}  // namespace app
