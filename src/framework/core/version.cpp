/*
 * Writes a version as text, such as 1.2.3-rc.1+5, dropping an empty part with its sign.
 */
#include <string>

#include "framework/core/package.hpp"

namespace fw {

std::string Version::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

}  // namespace fw
