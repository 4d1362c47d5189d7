#include "framework/core/paths.hpp"

#include <cstdlib>
#include <optional>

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

}  // namespace

std::expected<std::filesystem::path, std::string> PathResolver::home_dir() const {
  if (auto home = absolute_env("HOME")) return *home;
  return std::unexpected(std::string(kUnknownPath));
}

std::expected<std::filesystem::path, std::string> PathResolver::base(const char* variable,
                                                                     const char* fallback) const {
  if (auto dir = absolute_env(variable)) return *dir / identifier_;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / fallback / identifier_;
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

std::expected<std::filesystem::path, std::string> PathResolver::app_log_dir() const {
  auto dir = base("XDG_STATE_HOME", ".local/state");
  if (!dir) return dir;
  return *dir / "logs";
}

}  // namespace fw
