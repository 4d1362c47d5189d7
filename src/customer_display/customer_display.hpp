#pragma once
// The customer display: a second window for a monitor that faces the
// customer, full screen on another monitor than the main window's when there
// is one, centred otherwise. It is destroyed together with the main window.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.hpp"

namespace customer_display {

inline constexpr std::string_view kCustomerDisplayLabel = "customer-display";

struct CustomerDisplayReply {
  bool on_second_screen = false;
  bool already_open = false;
  // {"onSecondScreen":...,"alreadyOpen":...}, in that order.
  std::string to_json_text() const;
};

fw::WindowConfig customer_display_window();

// The monitor to use: the first whose position differs from the main
// window's; without a main position the second of the list.
std::optional<fw::Monitor> choose_target(const std::optional<fw::Position>& main_position,
                                         const std::vector<fw::Monitor>& monitors);

std::expected<CustomerDisplayReply, std::string> open_customer_display(fw::App& app);
void close_customer_display(fw::App& app);

// Window-event hook: the destruction of "main" destroys the customer display.
void on_window_event(fw::Window& window, const fw::WindowEvent& event);

}  // namespace customer_display
