/*
 * Opens a Bluetooth settings program by trying a fixed list of them in order until one is reported
 * as started. The order of the list is thus the order of preference, and the error sentence is
 * returned only after every entry has failed.
 */
#include "printers/bluetooth_settings.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"

namespace printers {
namespace {

// An empty argument means that the program is started without any.
struct SettingsTool {
  std::string_view program;
  std::string_view argument;
};

// The Bluetooth pages of the desktops' settings, and the stand-alone managers.
constexpr std::array kSettingsTools{
    SettingsTool{"gnome-control-center", "bluetooth"},
    SettingsTool{"blueman-manager", ""},
    SettingsTool{"systemsettings", "kcm_bluetooth"},
    SettingsTool{"blueberry", ""},
};

}  // namespace

std::expected<void, std::string> open_bluetooth_settings_blocking() {
  for (const SettingsTool& tool : kSettingsTools) {
    std::vector<std::string> arguments;
    // Passing the empty text on would hand the program an argument of zero length.
    if (!tool.argument.empty()) arguments.emplace_back(tool.argument);
    if (support::start_unwaited_child(std::string(tool.program), arguments)) return {};
  }
  return std::unexpected("Could not open the Bluetooth settings \u2014 open them from the system settings.");
}

}  // namespace printers
