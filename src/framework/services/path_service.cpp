#include "framework/services/path_service.hpp"

#include <array>
#include <cstdlib>
#include <system_error>

#include "framework/core/app.hpp"
#include "framework/services/service_command.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

// The path without separators at its end (a root stays a root).
fs::path trimmed(std::string_view text) {
  std::string_view t = text;
  while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
  return fs::path(t);
}

std::string text_of(const fs::path& path) {
  std::string out = path.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? std::string(".") : out;
}

CommandResult resolve_directory(PathResolver& paths, const NativeCall& call) {
  auto args = read_arguments(call, Required<std::string>{"directory"}, Optional<std::string>{"path"});
  if (!args) return std::unexpected(args.error());
  auto& [name, path] = *args;
  auto folder = named_directory(paths, name);
  if (!folder) return std::unexpected(folder.error());
  if (!path || path->empty()) return Json(folder->string());
  if (fs::path(*path).is_absolute()) {
    return std::unexpected("the path `" + *path + "` must be relative to the folder it is resolved in");
  }
  return Json(normalize_path((*folder / *path).string()));
}

CommandResult resolve(PathResolver&, const NativeCall& call) {
  auto parts = read_argument<std::vector<std::string>>(call, "paths");
  if (!parts) return std::unexpected(parts.error());
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  if (ec) return std::unexpected("the current folder could not be read: " + ec.message());
  return Json(resolve_paths(current, *parts));
}

CommandResult normalize(PathResolver&, const NativeCall& call) {
  auto path = read_argument<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  return Json(normalize_path(*path));
}

CommandResult join(PathResolver&, const NativeCall& call) {
  auto parts = read_argument<std::vector<std::string>>(call, "paths");
  if (!parts) return std::unexpected(parts.error());
  return Json(join_paths(*parts));
}

CommandResult dirname(PathResolver&, const NativeCall& call) {
  auto path = read_argument<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  return Json(path_dirname(*path));
}

CommandResult basename(PathResolver&, const NativeCall& call) {
  auto args = read_arguments(call, Required<std::string>{"path"}, Optional<std::string>{"ext"});
  if (!args) return std::unexpected(args.error());
  auto& [path, ext] = *args;
  return Json(path_basename(path, ext.value_or("")));
}

CommandResult extname(PathResolver&, const NativeCall& call) {
  auto path = read_argument<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  return Json(path_extname(*path));
}

CommandResult is_absolute(PathResolver&, const NativeCall& call) {
  auto path = read_argument<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  return Json(fs::path(*path).is_absolute());
}

constexpr std::array<ServiceCommand<PathResolver>, 8> kPathCommands{{
    {"resolve_directory", Place::Inline, resolve_directory},
    {"resolve", Place::Inline, resolve},
    {"normalize", Place::Inline, normalize},
    {"join", Place::Inline, join},
    {"dirname", Place::Inline, dirname},
    {"extname", Place::Inline, extname},
    {"basename", Place::Inline, basename},
    {"is_absolute", Place::Inline, is_absolute},
}};

}  // namespace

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
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(std::string(kUnknownPath));
    return temp;
  }
  return std::unexpected("unknown directory `" + std::string(name) +
                         "`: expected one of appconfig, appdata, applocaldata, appcache, applog, home, config, "
                         "data, localdata, cache, runtime, temp, download, document");
}

std::string normalize_path(std::string_view path) { return text_of(fs::path(path).lexically_normal()); }

std::string join_paths(const std::vector<std::string>& parts) {
  // Joining never restarts at an absolute part: "/a" and "/b" give "/a/b".
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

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
  return text_of(p.parent_path());
}

std::string path_basename(std::string_view path, std::string_view extension) {
  fs::path p = trimmed(path);
  if (p == "/") return "";
  std::string name = p.filename().string();
  if (!extension.empty()) {
    std::string suffix = extension.front() == '.' ? std::string(extension) : "." + std::string(extension);
    if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  return name;
}

std::string path_extname(std::string_view path) {
  std::string extension = trimmed(path).extension().string();
  return extension.empty() ? extension : extension.substr(1);
}

std::expected<void, std::string> PathService::initialize(App& app) {
  paths_ = std::make_shared<PathResolver>(app.path());
  return {};
}

bool PathService::handle_call(std::string_view command, NativeCall& call) {
  return run_service_command<PathResolver>(kPathCommands, paths_, command, call);
}

}  // namespace fw
