/*
 * Works out the user's and the application's folders from the environment anew on each call,
 * without creating them or checking that they exist. Most go through one step: an absolute XDG
 * variable wins, otherwise a fixed folder below HOME is used, and the application folders add the
 * identifier. The download and document folders come from the user-dirs file instead. A missing
 * HOME travels up as an error wherever it is needed.
 */
#include "framework/core/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace fw {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// The value of `key` in a user-dirs file: a quoted text that starts with
// "$HOME" or "/", backslash escaping the next character. Nothing when the
// file or the line is missing or the value has another form.
std::optional<std::filesystem::path> user_dirs_value(const std::filesystem::path& file, std::string_view key,
                                                     const std::filesystem::path& home) {
  // A file that cannot be opened yields no lines, and so nothing.
  std::ifstream in(file);
  std::optional<std::filesystem::path> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // The key must be followed by "=" after optional blanks, so a key that is merely the start of
    // a longer one does not match. Comment lines fail here as well.
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with("=")) continue;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with('"')) continue;
    rest.remove_prefix(1);
    std::string value;
    bool from_home = false;
    // The character after "$HOME" is checked so that "$HOMEWORK/x" is not taken for a folder below
    // home; such a line is skipped.
    if (rest.starts_with("$HOME") && (rest.size() == 5 || rest[5] == '/' || rest[5] == '"')) {
      // What remains of "$HOME/Music" is "/Music". Its root is stripped before joining below,
      // because appending an absolute path would replace the home folder.
      from_home = true;
      rest.remove_prefix(5);
    } else if (!rest.starts_with('/')) {
      continue;
    }
    bool closed = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '"') {
        closed = true;
        break;
      }
      // The escaped character is copied without being looked at, so \" adds a quote to the value
      // instead of ending it.
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      value.push_back(rest[i]);
    }
    // A line without its closing quote is passed over and leaves an earlier value in force.
    if (!closed) continue;
    // The last line that sets the key wins, as in a shell.
    found = from_home ? home / std::filesystem::path(value).relative_path() : std::filesystem::path(value);
  }
  return found;
}

}  // namespace

std::expected<std::filesystem::path, std::string> PathResolver::home_dir() const {
  if (auto home = absolute_env("HOME")) return *home;
  return std::unexpected(std::string(kUnknownPath));
}

// HOME is consulted only when the variable is unset, empty or relative, so a usable variable works
// even without a home folder.
std::expected<std::filesystem::path, std::string> PathResolver::xdg_home(const char* variable,
                                                                         const char* fallback) const {
  if (auto dir = absolute_env(variable)) return *dir;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / fallback;
}

std::expected<std::filesystem::path, std::string> PathResolver::config_home() const {
  return xdg_home("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> PathResolver::data_home() const {
  return xdg_home("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> PathResolver::cache_home() const {
  return xdg_home("XDG_CACHE_HOME", ".cache");
}

// There is no fallback below the home folder here: without the variable the folder is unknown.
std::expected<std::filesystem::path, std::string> PathResolver::runtime_dir() const {
  if (auto dir = absolute_env("XDG_RUNTIME_DIR")) return *dir;
  return std::unexpected(std::string(kUnknownPath));
}

std::expected<std::filesystem::path, std::string> PathResolver::base(const char* variable,
                                                                     const char* fallback) const {
  auto dir = xdg_home(variable, fallback);
  if (!dir) return dir;
  // With no XDG_DATA_HOME set, for example, the data folder is .local/share/<identifier> below
  // home.
  return *dir / identifier_;
}

std::expected<std::filesystem::path, std::string> PathResolver::user_dir(std::string_view key,
                                                                         const char* fallback) const {
  // Home is needed even when XDG_CONFIG_HOME locates the file, since "$HOME" values and the
  // fallback are built on it.
  auto home = home_dir();
  if (!home) return home;
  auto config = absolute_env("XDG_CONFIG_HOME");
  std::filesystem::path file = (config ? *config : *home / ".config") / "user-dirs.dirs";
  auto dir = user_dirs_value(file, key, *home);
  // Covers a missing file, a missing key and a value of another form alike.
  if (!dir) return *home / fallback;
  if (dir->lexically_normal() == home->lexically_normal() ||
      dir->lexically_normal() == (*home / "").lexically_normal()) {
    return std::unexpected(std::string(kUnknownPath));
  }
  return *dir;
}

std::expected<std::filesystem::path, std::string> PathResolver::download_dir() const {
  return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
}

std::expected<std::filesystem::path, std::string> PathResolver::document_dir() const {
  return user_dir("XDG_DOCUMENTS_DIR", "Documents");
}

std::expected<std::filesystem::path, std::string> PathResolver::app_data_dir() const {
  return base("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> PathResolver::app_cache_dir() const {
  return base("XDG_CACHE_HOME", ".cache");
}

std::expected<std::filesystem::path, std::string> PathResolver::app_config_dir() const {
  return base("XDG_CONFIG_HOME", ".config");
}

// Logs go below the state folder, by default .local/state/<identifier>/logs in home, apart from
// the application's data and cache.
std::expected<std::filesystem::path, std::string> PathResolver::app_log_dir() const {
  auto dir = base("XDG_STATE_HOME", ".local/state");
  if (!dir) return dir;
  return *dir / "logs";
}

}  // namespace fw
