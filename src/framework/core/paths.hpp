#pragma once
// The application's folders, after the XDG base directory rules: each base
// folder joined with the bundle identifier. Without a home folder (and no XDG
// variable) a folder cannot be resolved: "unknown path".

#include <expected>
#include <filesystem>
#include <string>

namespace fw {

inline constexpr std::string_view kUnknownPath = "unknown path";

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const { return app_data_dir(); }
  std::expected<std::filesystem::path, std::string> app_cache_dir() const;
  std::expected<std::filesystem::path, std::string> app_config_dir() const;
  std::expected<std::filesystem::path, std::string> app_log_dir() const;
  std::expected<std::filesystem::path, std::string> home_dir() const;
  // The user's Downloads and Documents folders, as the XDG user-dirs file
  // names them (by default "Downloads" and "Documents" in the home folder).
  // A folder the file sets to the home folder itself is switched off:
  // "unknown path".
  std::expected<std::filesystem::path, std::string> download_dir() const;
  std::expected<std::filesystem::path, std::string> document_dir() const;
  // The user's base folders themselves: configuration ($XDG_CONFIG_HOME,
  // else ~/.config, where desktop-wide files such as autostart entries live),
  // data, cache, and the runtime folder (no fallback).
  std::expected<std::filesystem::path, std::string> config_home() const;
  std::expected<std::filesystem::path, std::string> data_home() const;
  std::expected<std::filesystem::path, std::string> cache_home() const;
  std::expected<std::filesystem::path, std::string> runtime_dir() const;

 private:
  std::expected<std::filesystem::path, std::string> xdg_home(const char* variable, const char* fallback) const;
  std::expected<std::filesystem::path, std::string> base(const char* variable, const char* fallback) const;
  std::expected<std::filesystem::path, std::string> user_dir(std::string_view key, const char* fallback) const;
  std::string identifier_;
};

}  // namespace fw
