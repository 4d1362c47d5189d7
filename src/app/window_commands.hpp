#pragma once
// Commands of the main window's reveal and of the customer display.

#include <memory>
#include <optional>
#include <string>

#include "framework/core/app.hpp"

namespace app {

// The page's first screen is drawn; optional `background` colour.
void app_window_ready(std::shared_ptr<fw::Window> window, fw::App& app, std::optional<std::string> background);

}  // namespace app
