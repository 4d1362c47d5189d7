#include "framework/core/scheme.hpp"

#include "support/hex.hpp"
#include "support/unicode.hpp"

namespace fw {
namespace {

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      if (auto byte = support::hex_decode(text.substr(i + 1, 2))) {
        bytes.push_back(static_cast<char>(byte->front()));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return support::repair_utf8(bytes);
}

}  // namespace

std::string scheme_url(std::string_view path) {
  std::string url(kSchemeOrigin);
  if (!path.starts_with('/')) url.push_back('/');
  url.append(path);
  return url;
}

bool is_scheme_url(std::string_view url) noexcept {
  if (!url.starts_with(kSchemeOrigin)) return false;
  std::string_view rest = url.substr(kSchemeOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string scheme_request_path(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view raw;
  if (url.starts_with(kSchemeOrigin) && url.size() > kSchemeOrigin.size()) raw = url.substr(kSchemeOrigin.size());
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) return "index.html";
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
}

}  // namespace fw
