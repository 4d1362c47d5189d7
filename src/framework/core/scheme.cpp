/*
 * Joins paths onto kAssetOrigin and recognises the URLs under it, which must end right after the
 * origin or continue with "/", "?" or "#".
 */
#include "framework/core/scheme.hpp"

namespace fw {

std::string scheme_url(std::string_view path) {
  std::string url(kAssetOrigin);
  if (!path.starts_with('/')) url.push_back('/');
  url.append(path);
  return url;
}

bool is_scheme_url(std::string_view url) noexcept {
  if (!url.starts_with(kAssetOrigin)) return false;
  std::string_view rest = url.substr(kAssetOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace fw
