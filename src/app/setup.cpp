#include "app/setup.hpp"

#include "crash_log/crash_hook.hpp"
#include "crash_log/crash_values.hpp"
#include "framework/core/fault.hpp"
#include "framework/core/thread.hpp"
#include "framework/services/window_state.hpp"
#include "lan_hub/running/hub_state.hpp"
#include "local_store/store_state.hpp"
#include "main_window/reveal.hpp"
#include "support/unicode.hpp"
#include "system_printing/product_name.hpp"

namespace app {

std::expected<void, std::string> setup_app(fw::App& app) {
  if (auto data_dir = app.path().app_data_dir()) {
    std::string version = app.package_info().version.text();
    // Both values are set before any crash hook exists, so a fault from then
    // on, on any thread, finds them.
    if (crash_log::crash_log_dir.set(*data_dir / "crash-logs")) {
      crash_log::app_version.set(std::move(version));
      crash_log::install_crash_hook();
    }
  }

  system_printing::product_name.set(std::string(support::trim_white_space(app.package_info().name)));

  auto data_dir = app.path().app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());

  auto store = std::make_shared<local_store::LocalStoreState>();
  store->path = local_store::store_file_path(*data_dir);
  // A failed open is dropped: each store command retries it and answers its error.
  if (auto opened = local_store::open_local_store(store->path)) store->connection = std::move(*opened);
  app.manage_shared(std::move(store));
  app.manage_shared(std::make_shared<lan_hub::HubState>());

  // Size, place and decorations now, while "main" is hidden; maximised and
  // full screen wait for the reveal.
  if (auto main = app.get_window(fw::kMainWindowLabel)) {
    if (auto* state = app.service<fw::WindowStateService>()) {
      (void)state->restore(*main, fw::kStateSize | fw::kStatePosition | fw::kStateDecorations);
    }
  }

  auto fallback = fw::spawn_thread(fw::ThreadOptions{}, [&app] { main_window::reveal_fallback(app); });
  if (!fallback) fw::raise_fault("failed to spawn thread: " + fallback.error());
  return {};
}

}  // namespace app
