/*
 * Opens, reuses and destroys the customer-facing window. Opening first looks for a window with the
 * display's label; if there is none, it picks a monitor, creates the window hidden, places it and
 * only then shows it. The label is the only link between the calls: nothing is stored here, and
 * each function looks the window up again through the app.
 */
#include "customer_display/customer_display.hpp"

#include <type_traits>

#include "support/json_record.hpp"

namespace customer_display {

constexpr auto json_record(std::type_identity<CustomerDisplayReply>) {
  using support::required_field;
  return support::record_table("CustomerDisplayReply",
                               required_field("onSecondScreen", &CustomerDisplayReply::on_second_screen),
                               required_field("alreadyOpen", &CustomerDisplayReply::already_open));
}

std::string CustomerDisplayReply::to_json_text() const { return support::json_text(*this); }

fw::WindowConfig customer_display_window() {
  fw::WindowConfig config;
  config.label = std::string(kCustomerDisplayLabel);
  config.url = "pos/customer-display";
  config.title = "Customer display";
  config.size = fw::Size{1024, 768};
  // Created hidden and without focus, so it does not appear before open_customer_display has
  // placed it.
  config.visible = false;
  config.focus = false;
  return config;
}

std::optional<fw::Monitor> choose_target(const std::optional<fw::Position>& main_position,
                                         const std::vector<fw::Monitor>& monitors) {
  if (main_position) {
    for (const auto& monitor : monitors) {
      // Monitors are told apart by position alone, so one that shares the main monitor's position
      // is passed over.
      if (monitor.position != *main_position) return monitor;
    }
    return std::nullopt;
  }
  if (monitors.size() >= 2) return monitors[1];
  return std::nullopt;
}

std::expected<CustomerDisplayReply, std::string> open_customer_display(fw::App& app) {
  if (auto existing = app.get_window(kCustomerDisplayLabel)) {
    (void)existing->unminimize();
    (void)existing->show();
    // `on_second_screen` is false here whatever monitor the window is on; its place is not looked
    // up again.
    return CustomerDisplayReply{false, true};
  }

  auto main = app.get_window(fw::kMainWindowLabel);
  std::optional<fw::Position> main_position;
  if (main) {
    // A failed query and a window on no monitor both leave the position empty, and choose_target
    // then falls back to the list order.
    if (auto monitor = main->current_monitor(); monitor && *monitor) main_position = (*monitor)->position;
  }
  auto monitors = app.available_monitors();
  // A failed listing counts as no monitors, which leads to the centred window.
  auto target = choose_target(main_position, monitors ? *monitors : std::vector<fw::Monitor>{});

  auto created = app.create_window(customer_display_window());
  if (!created) return std::unexpected(created.error());
  fw::Window& window = **created;

  bool on_second_screen = false;
  if (target) {
    // Moved to the target before going full screen, so that the window is already on that monitor
    // when it fills it.
    if (auto r = window.set_position(target->position); !r) return std::unexpected(r.error());
    if (auto r = window.show(); !r) return std::unexpected(r.error());
    if (auto r = window.set_fullscreen(true); !r) return std::unexpected(r.error());
    on_second_screen = true;
  } else {
    (void)window.center();
    if (auto r = window.show(); !r) return std::unexpected(r.error());
  }
  // Hands the focus back to the main window, where the operator works; a failure here does not
  // affect the reply.
  if (main) (void)main->set_focus();
  return CustomerDisplayReply{on_second_screen, false};
}

void close_customer_display(fw::App& app) {
  if (auto window = app.get_window(kCustomerDisplayLabel)) (void)window->destroy();
}

void on_window_event(fw::Window& window, const fw::WindowEvent& event) {
  if (window.label() != fw::kMainWindowLabel || event.kind != fw::WindowEventKind::Destroyed) return;
  if (auto display = window.app().get_window(kCustomerDisplayLabel)) (void)display->destroy();
}

}  // namespace customer_display
