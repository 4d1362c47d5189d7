/*
 * Hands the window's label and the optional colour on to the main window's code.
 */
#include "app/window_commands.hpp"

#include "main_window/reveal.hpp"

namespace app {

void app_window_ready(std::shared_ptr<fw::Window> window, fw::App& app, std::optional<std::string> background) {
  main_window::app_window_ready(app, window->label(), background);
}

}  // namespace app
