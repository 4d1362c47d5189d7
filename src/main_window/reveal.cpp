/*
 * Brings the main window onto the screen, whichever of several triggers fires first. The page's
 * report, the delay thread and a second launch all end in one function, where an atomic flag lets
 * a single caller through. The page's report also sets the background colour, before the window is
 * shown.
 */
#include "main_window/reveal.hpp"

#include <thread>

#include "framework/services/window_state.hpp"
#include "support/hex.hpp"
#include "support/unicode.hpp"

namespace main_window {
std::atomic<bool> main_window_revealed{false};

void reveal_main_window_once(fw::App& app) {
  // The exchange sets the flag and reads its old value in one step, so of two threads arriving
  // together just one goes on.
  if (main_window_revealed.exchange(true, std::memory_order_seq_cst)) return;
  auto window = app.get_window(fw::kMainWindowLabel);
  if (!window) return;
  if (auto* state = app.service<fw::WindowStateService>()) {
    (void)state->restore(*window, fw::kStateMaximized | fw::kStateFullscreen);
  }
  (void)window->show();
  (void)window->set_focus();
}

void reveal_fallback(fw::App& app) {
  std::this_thread::sleep_for(kRevealFallbackDelay);
  reveal_main_window_once(app);
}

std::optional<fw::Rgba> parse_background(std::string_view text) {
  text = support::trim_white_space(text);
  if (!text.starts_with('#')) return std::nullopt;
  text.remove_prefix(1);
  // Six digits decode to the three bytes indexed below: "#1E90ff" gives 0x1E, 0x90, 0xFF and full
  // opacity.
  if (text.size() != 6) return std::nullopt;
  auto parts = support::hex_decode(text);
  if (!parts) return std::nullopt;
  return fw::Rgba{(*parts)[0], (*parts)[1], (*parts)[2], 255};
}

void app_window_ready(fw::App& app, std::string_view window_label, const std::optional<std::string>& background) {
  if (window_label != fw::kMainWindowLabel) return;
  if (background) {
    if (auto colour = parse_background(*background)) {
      if (auto window = app.get_window(fw::kMainWindowLabel)) (void)window->set_background_color(*colour);
    }
  }
  reveal_main_window_once(app);
}

void on_second_instance(fw::App& app, std::vector<std::string>, std::string) {
  reveal_main_window_once(app);
  // Runs even when the window was revealed long ago, since the user may have minimised it since.
  if (auto window = app.get_window(fw::kMainWindowLabel)) {
    (void)window->unminimize();
    (void)window->set_focus();
  }
}

}  // namespace main_window
