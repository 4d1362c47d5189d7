#pragma once
// Opens the desktop's Bluetooth settings, where printers are paired.

#include <expected>
#include <string>

namespace printers {

// Starts the first Bluetooth settings tool of the desktop that starts, and
// does not wait for it. The error is the cashier's sentence when none does.
std::expected<void, std::string> open_bluetooth_settings_blocking();

}  // namespace printers
