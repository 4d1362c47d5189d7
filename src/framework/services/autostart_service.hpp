#pragma once
// The start-at-login service ("autostart"): an XDG autostart entry,
// "<config>/autostart/<package>.desktop", that starts this executable when
// the user logs in to the desktop. Enabling writes the entry (temporary file,
// sync, rename), disabling removes it.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/service.hpp"

namespace fw {

struct AutostartEntry {
  std::string name;                  // the entry's Name, the application's name
  std::filesystem::path file;        // where the entry lives
  std::filesystem::path executable;  // what it starts (empty: unknown)
};

// One argument of an Exec key: quoted, with the characters the desktop entry
// format reserves escaped. Nothing when the path holds a control character.
std::optional<std::string> desktop_exec_argument(std::string_view path);
// The entry's text; nothing when the executable cannot be written into it.
std::optional<std::string> desktop_entry_text(const AutostartEntry& entry);
// Whether an entry's text starts the program: the desktop's own settings
// switch an entry off with Hidden=true or X-GNOME-Autostart-enabled=false.
bool desktop_entry_enabled(std::string_view text);

class AutostartService : public Service {
 public:
  // The service's state, managed by the application.
  struct Data {
    // One change of the entry at a time: two enables at once would share
    // the temporary file.
    std::mutex mutex;
  };

  std::string_view key() const override { return "autostart"; }
  std::expected<void, std::string> initialize(App& app) override;
  bool handle_call(std::string_view command, NativeCall& call) override;
};

}  // namespace fw
