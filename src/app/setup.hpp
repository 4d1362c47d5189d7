#pragma once
// The setup hook: prepares the process-wide values, the crash hook and the
// managed states before the page can call any command.

#include <expected>
#include <string>

#include "framework/core/app.hpp"

namespace app {

std::expected<void, std::string> setup_app(fw::App& app);

}  // namespace app
