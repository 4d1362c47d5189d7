#pragma once
// What the framework needs of the embedded web application: the answer to a
// request of the program's own URL scheme.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

struct SchemeResponse {
  int status = 200;
  std::string mime_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class AssetResolver {
 public:
  virtual ~AssetResolver() = default;
  // `path` is the request's path without the leading "/" (e.g. "index.html").
  virtual SchemeResponse serve(std::string_view path) const = 0;
};

}  // namespace fw
