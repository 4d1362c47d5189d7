#pragma once
// The application's package details and the context it is built from.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "framework/core/assets.hpp"
#include "framework/core/permissions.hpp"
#include "framework/core/window.hpp"
#include "support/json.hpp"

namespace fw {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;

  // "major.minor.patch", then "-pre" and "+build" when they are not empty.
  std::string text() const;
  bool operator==(const Version&) const = default;
};

struct PackageDetails {
  std::string name;
  Version version;
  std::string authors{};
  std::string description{};
  std::string package_name{};  // the package's file-system name, e.g. "orlenta-pos"
  bool operator==(const PackageDetails&) const = default;
};

// Three switches of the application section; the running program does not
// consult them.
struct AppSwitches {
  bool private_api = false;
  bool global_api = false;
  bool desktop_app_id = false;
  bool operator==(const AppSwitches&) const = default;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> development_policy;
  bool freeze_prototype = false;
  std::optional<std::vector<std::pair<std::string, std::string>>> extra_headers;
  std::vector<std::string> capabilities;
  std::string pattern = "brownfield";  // announced to the page
  bool operator==(const SecuritySettings&) const = default;
};

struct BuildSettings {
  std::string frontend_dist;  // the built web bundle, relative to the configuration
  std::string dev_url;        // checked as a URL when the configuration is generated
  bool operator==(const BuildSettings&) const = default;
};

struct DiskImageLayout {
  Size window;
  Position app_position;
  Position applications_link_position;
  bool operator==(const DiskImageLayout&) const = default;
};

// Packaging data; the running program does not act on it.
struct BundleSettings {
  bool active = false;
  std::vector<std::string> icon_files;
  std::string minimum_system_version;
  DiskImageLayout disk_image;
  std::string mobile_minimum_system_version;
  std::uint32_t mobile_minimum_platform_level = 0;
  std::string bundle_version;
  bool hardened_runtime = false;
  bool allow_downgrades = false;
  bool operator==(const BundleSettings&) const = default;
};

inline constexpr std::size_t kIconSide = 32;

// Everything the framework needs to know before its event loop starts.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-DNS bundle identifier
  std::vector<WindowConfig> windows;
  AppSwitches app_switches;
  SecuritySettings security;
  BuildSettings build;
  BundleSettings bundle;
  support::Json service_settings = support::Json::object();
  PackageDetails package;
  std::span<const std::uint8_t> default_window_icon;  // kIconSide squared RGBA pixels, borrowed
  std::shared_ptr<const AssetResolver> assets;  // serves the program's own scheme
  // Decide every native call; read-only once the application is built.
  // Without them (a bare context) calls pass untested.
  std::shared_ptr<PermissionTables> permissions;
  // Start-up scripts added to every web view after the framework's own; none
  // when the global API is not offered.
  std::optional<std::vector<std::string_view>> global_api_scripts;
};

}  // namespace fw
