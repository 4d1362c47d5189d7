/*
 * Resolves named folders and does path arithmetic for the page. Apart from finding the folders,
 * the temporary one and the current one, the work is done on the text alone: symbolic links are
 * not followed and a result need not exist. Results of joining, resolving and normalizing pass
 * through `normalize_path`, so they share one form, without a trailing slash and with "." for an
 * empty path. The command wrappers add what needs the application or the process, then call these
 * functions.
 */
#include "framework/services/path_service.hpp"

#include <array>
#include <cstdlib>
#include <system_error>

#include "framework/core/app.hpp"
#include "framework/core/binding.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

// The path without separators at its end (a root stays a root).
fs::path trimmed(std::string_view text) {
  // The size test keeps one character, so "///" becomes "/" and "a//" becomes "a". Without this
  // step the library would see an empty file name after the last slash.
  std::string_view t = text;
  while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
  return fs::path(t);
}

std::string text_of(const fs::path& path) {
  std::string out = path.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // An empty path is written as ".", so the page gets a usable relative path.
  return out.empty() ? std::string(".") : out;
}

}  // namespace

// Names are matched exactly, in lower case. "data" and "localdata" give the same folder, and a
// folder the resolver cannot find comes back as its error.
std::expected<fs::path, std::string> named_directory(const PathResolver& paths, std::string_view name) {
  if (name == "appconfig") return paths.app_config_dir();
  if (name == "appdata") return paths.app_data_dir();
  if (name == "applocaldata") return paths.app_local_data_dir();
  if (name == "appcache") return paths.app_cache_dir();
  if (name == "applog") return paths.app_log_dir();
  if (name == "home") return paths.home_dir();
  if (name == "config") return paths.config_home();
  if (name == "data" || name == "localdata") return paths.data_home();
  if (name == "cache") return paths.cache_home();
  if (name == "runtime") return paths.runtime_dir();
  if (name == "download") return paths.download_dir();
  if (name == "document") return paths.document_dir();
  if (name == "temp") {
    std::error_code ec;
    // This call also checks that the folder exists, so it can fail; the detail is replaced by the
    // common unknown-path text.
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(std::string(kUnknownPath));
    return temp;
  }
  return std::unexpected("unknown directory `" + std::string(name) +
                         "`: expected one of appconfig, appdata, applocaldata, appcache, applog, home, config, "
                         "data, localdata, cache, runtime, temp, download, document");
}

// Works out "." and ".." by text: "a/./b/../c/" gives "a/c". If b is a symbolic link, the real
// parent may be another folder.
std::string normalize_path(std::string_view path) { return text_of(fs::path(path).lexically_normal()); }

std::string join_paths(const std::vector<std::string>& parts) {
  // Joining never restarts at an absolute part: "/a" and "/b" give "/a/b".
  std::string joined;
  for (const std::string& part : parts) {
    // Empty parts are skipped so that they add no slash: "", "b" must give "b", not "/b". With no
    // parts left, the result is ".".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

// From "/cur", the parts "a", "/b", "c" give "/b/c": `/=` drops what came before an absolute part.
// This is the difference from `join_paths`, which would keep it.
std::string resolve_paths(const fs::path& current, const std::vector<std::string>& parts) {
  fs::path resolved = current;
  for (const std::string& part : parts) {
    if (!part.empty()) resolved /= part;  // an absolute part starts again from it
  }
  return normalize_path(resolved.string());
}

std::string path_dirname(std::string_view path) {
  fs::path p = trimmed(path);
  if (p == "/") return "/";
  // "/a/b/" gives "/a", and "file", which has no parent, gives ".".
  return text_of(p.parent_path());
}

std::string path_basename(std::string_view path, std::string_view extension) {
  fs::path p = trimmed(path);
  if (p == "/") return "";
  std::string name = p.filename().string();
  if (!extension.empty()) {
    // The extension may come with or without its dot: "txt" and ".txt" both turn "b.txt" into "b".
    std::string suffix = extension.front() == '.' ? std::string(extension) : "." + std::string(extension);
    // The name must be longer than the suffix, so ".txt" with extension "txt" stays whole instead
    // of becoming empty.
    if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  return name;
}

// Answers the last extension without its dot: "a.tar.gz" gives "gz". A name whose only dot comes
// first, such as ".profile", has none and gives an empty string.
std::string path_extname(std::string_view path) {
  std::string extension = trimmed(path).extension().string();
  return extension.empty() ? extension : extension.substr(1);
}

// The command bodies, named after their commands, apart from the other
// services' (unity builds put several sources in one unit).
namespace path_commands {
namespace {

std::expected<std::string, std::string> resolve_directory(App& app, const std::string& name,
                                                          const std::optional<std::string>& path) {
  auto folder = named_directory(app.path(), name);
  if (!folder) return std::unexpected(folder.error());
  if (!path || path->empty()) return folder->string();
  // Appending an absolute path would discard the folder and answer the path itself, so it is
  // refused with an error.
  if (fs::path(*path).is_absolute()) {
    return std::unexpected("the path `" + *path + "` must be relative to the folder it is resolved in");
  }
  return normalize_path((*folder / *path).string());
}

std::expected<std::string, std::string> resolve(const std::vector<std::string>& parts) {
  std::error_code ec;
  // The current folder is read on each call, and a failure is reported even if an absolute part
  // would have made it unnecessary.
  fs::path current = fs::current_path(ec);
  if (ec) return std::unexpected("the current folder could not be read: " + ec.message());
  return resolve_paths(current, parts);
}

std::string basename(const std::string& path, const std::optional<std::string>& ext) {
  // Without an extension argument the name keeps its own.
  return path_basename(path, ext.value_or(""));
}

bool is_absolute(const std::string& path) { return fs::path(path).is_absolute(); }

constexpr auto kPathRows = sorted_by_length(std::array{
    row<"resolve_directory", &resolve_directory, Inline, CallingApp, Arg<std::string, "directory">,
        Opt<std::string, "path">>(),
    row<"resolve", &resolve, Inline, Arg<std::vector<std::string>, "paths">>(),
    row<"normalize", &normalize_path, Inline, Arg<std::string, "path">>(),
    row<"join", &join_paths, Inline, Arg<std::vector<std::string>, "paths">>(),
    row<"dirname", &path_dirname, Inline, Arg<std::string, "path">>(),
    row<"extname", &path_extname, Inline, Arg<std::string, "path">>(),
    row<"basename", &basename, Inline, Arg<std::string, "path">, Opt<std::string, "ext">>(),
    row<"is_absolute", &is_absolute, Inline, Arg<std::string, "path">>(),
});
constexpr CommandSet kPathCommands{kPathRows};

}  // namespace
}  // namespace path_commands

bool PathService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(path_commands::kPathCommands.find(command), std::move(call));
}

}  // namespace fw
