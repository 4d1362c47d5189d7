#pragma once
// The application's package details and the context it is built from.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/assets.hpp"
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
};

struct PackageDetails {
  std::string name;
  Version version;
};

// Everything the framework needs to know before its event loop starts.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-DNS bundle identifier
  std::vector<WindowConfig> windows;
  support::Json service_settings = support::Json::object();
  PackageDetails package;
  std::shared_ptr<const AssetResolver> assets;  // serves the program's own scheme
};

}  // namespace fw
