#pragma once
// The framework's path service ("path"): the application's and the user's
// folders by name, and path arithmetic on texts (nothing is read from disk
// except the current folder for `resolve`).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/paths.hpp"
#include "framework/core/service.hpp"

namespace fw {

// A folder by its name: "appconfig", "appdata", "applocaldata", "appcache",
// "applog", "home", "config", "data", "localdata", "cache", "runtime", "temp",
// "download", "document".
std::expected<std::filesystem::path, std::string> named_directory(const PathResolver& paths, std::string_view name);

// Path arithmetic, on texts; "/" separates.
std::string normalize_path(std::string_view path);  // "." for an empty result
std::string join_paths(const std::vector<std::string>& parts);
std::string resolve_paths(const std::filesystem::path& current, const std::vector<std::string>& parts);
std::string path_dirname(std::string_view path);
std::string path_basename(std::string_view path, std::string_view extension);
std::string path_extname(std::string_view path);  // without the dot; empty when none

class PathService : public Service {
 public:
  std::string_view key() const override { return "path"; }
  bool handle_call(std::string_view command, NativeCall& call) override;
};

}  // namespace fw
