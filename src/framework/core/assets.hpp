#pragma once
// What the framework needs of the embedded web application: the answer to a
// request of the program's own URL scheme.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

// The program's own URL scheme; every web view loads its pages from its origin.
inline constexpr std::string_view kAssetScheme = "orlenta";
inline constexpr std::string_view kAssetOrigin = "orlenta://localhost";

struct SchemeResponse {
  int status = 200;
  std::string mime_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class AssetResolver {
 public:
  virtual ~AssetResolver() = default;
  // `request` is the request's whole URL ("orlenta://localhost/index.html?x")
  // or its path on the scheme's origin ("index.html", "/index.html").
  virtual SchemeResponse serve(std::string_view request) const = 0;
};

}  // namespace fw
