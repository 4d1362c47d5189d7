/*
 * Keeps one desktop entry file in the user's configuration folder in step with what the page asks
 * for. No on/off state is held in memory: each command takes the shared mutex, works out the entry
 * afresh with entry_of, then writes, removes or reads the file. Text goes out through
 * desktop_entry_text and desktop_exec_argument and is judged by desktop_entry_enabled when read
 * back. The command rows take the mutex from application state, so initialize has to register it
 * before a command runs.
 */
#include "framework/services/autostart_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "framework/core/app.hpp"
#include "framework/core/binding.hpp"
#include "support/files.hpp"

namespace fw {
namespace {

constexpr std::size_t kMaxEntry = 64 * 1024;

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, count
// as below 0x20, and make every path with an accented letter unusable.
bool path_control_character(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// A value of the "string" type: backslash and line breaks escaped.
std::string escape_value(std::string_view text) {
  // A raw line break in a value would end its line, and the rest would be read as another key.
  // Each source character is looked at once, so an added backslash is not escaped again.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A file name for the entry from the package's file-system name (or its
// name): anything but letters, digits, "." "_" and "-" becomes "-".
std::string entry_stem(const PackageDetails& package) {
  std::string stem = package.package_name.empty() ? package.name : package.package_name;
  for (char& c : stem) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    // Works byte by byte, so a two-byte UTF-8 letter gives two dashes: "Café" becomes "Caf--". A
    // slash is replaced too, which keeps the stem a single path component.
    if (!keep) c = '-';
  }
  // An empty stem becomes "app", and ".tool" becomes "app.tool", since a leading dot would make
  // the file hidden.
  if (stem.empty() || stem.front() == '.') stem.insert(0, "app");
  return stem;
}

std::expected<AutostartEntry, std::string> entry_of(const App& app) {
  auto config = app.path().config_home();
  if (!config) return std::unexpected(config.error());
  AutostartEntry entry;
  entry.name = app.package_info().name;
  entry.file = *config / "autostart" / (entry_stem(app.package_info()) + ".desktop");
  std::error_code ec;
  // A failure is not reported here but leaves the path empty. Only enabling needs the path, and
  // desktop_exec_argument refuses an empty one; disabling and querying use just the file and still
  // work.
  entry.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return entry;
}

std::string write_failure(const AutostartEntry& entry, std::string_view why) {
  return "Could not turn on start at login: " + entry.file.string() + " could not be written (" + std::string(why) +
         ").";
}

using AutostartData = AutostartService::Data;

std::expected<void, std::string> autostart_enable(AutostartData& data, App& app) {
  std::lock_guard lock(data.mutex);
  auto entry = entry_of(app);
  if (!entry) return std::unexpected(entry.error());
  // The text is built before anything on disk is touched, so an unusable program path leaves
  // neither a folder nor a file behind.
  auto text = desktop_entry_text(*entry);
  if (!text) {
    return std::unexpected("Could not turn on start at login: the program's path " + entry->executable.string() +
                           " cannot be written into a desktop entry.");
  }
  std::error_code ec;
  std::filesystem::create_directories(entry->file.parent_path(), ec);
  if (ec) return std::unexpected(write_failure(*entry, ec.message()));
  if (auto written = support::write_file_atomic(entry->file, *text); !written) {
    return std::unexpected(write_failure(*entry, written.error()));
  }
  return {};
}

std::expected<void, std::string> autostart_disable(AutostartData& data, App& app) {
  std::lock_guard lock(data.mutex);
  auto entry = entry_of(app);
  if (!entry) return std::unexpected(entry.error());
  if (::unlink(entry->file.c_str()) != 0) {
    // An entry that is already gone counts as turned off, so disabling twice succeeds.
    if (errno == ENOENT) return {};
    return std::unexpected("Could not turn off start at login: " + entry->file.string() + " could not be removed (" +
                           support::c_locale_error_text(errno) + ").");
  }
  if (!support::sync_folder(entry->file.parent_path())) {
    return std::unexpected("Could not turn off start at login: " + entry->file.parent_path().string() +
                           " could not be synced (" + support::c_locale_error_text(errno) + ").");
  }
  return {};
}

std::expected<bool, std::string> autostart_is_enabled(AutostartData& data, App& app) {
  std::lock_guard lock(data.mutex);
  auto entry = entry_of(app);
  if (!entry) return std::unexpected(entry.error());
  auto text = support::read_file_limited(entry->file, kMaxEntry);
  if (!text) {
    // The read reports its failure as text, so a missing file is recognised by comparing with the
    // text for ENOENT. It means "not enabled"; other failures go to the caller as errors.
    if (text.error() == support::c_locale_error_text(ENOENT)) return false;
    return std::unexpected("Could not read " + entry->file.string() + " (" + text.error() + ").");
  }
  return desktop_entry_enabled(*text);
}

constexpr auto kAutostartRows = sorted_by_length(std::array{
    row<"enable", &autostart_enable, Task, State<AutostartData>, CallingApp>(),
    row<"disable", &autostart_disable, Task, State<AutostartData>, CallingApp>(),
    row<"is_enabled", &autostart_is_enabled, Task, State<AutostartData>, CallingApp>(),
});
constexpr CommandSet kAutostartCommands{kAutostartRows};

}  // namespace

std::optional<std::string> desktop_exec_argument(std::string_view path) {
  if (path.empty() || std::ranges::any_of(path, path_control_character)) return std::nullopt;
  // Inside double quotes the Exec key reserves `"`, backquote, `$` and `\`
  // (escaped with a backslash) and "%" (doubled); the whole value is then
  // escaped once more as a string, which doubles every backslash.
  std::string quoted = "\"";
  // A path /opt/a$b is first quoted as "/opt/a\$b", and escape_value then makes it "/opt/a\\$b". A
  // backslash in the path ends up as four. The string escaping has to come last, as it must also
  // double the backslashes added here.
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return escape_value(quoted);
}

std::optional<std::string> desktop_entry_text(const AutostartEntry& entry) {
  auto exec = desktop_exec_argument(entry.executable.string());
  if (!exec) return std::nullopt;
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + escape_value(entry.name) + "\n";
  text += "Exec=" + *exec + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

bool desktop_entry_enabled(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line break. Without the npos case, end + 1 would wrap to 0 and the
    // loop would read the same text for ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      // Keys count only inside this group; the same line under another group header is skipped.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  // Nothing switched the entry off, which is also the result for an empty text.
  return true;
}

std::expected<void, std::string> AutostartService::initialize(App& app) {
  app.manage_shared(std::make_shared<AutostartData>());
  return {};
}

bool AutostartService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(kAutostartCommands.find(command), std::move(call));
}

}  // namespace fw
