#pragma once
// URL patterns as the URL pattern standard reads the plain ones the
// configuration writes: "scheme://host[:port]/path", where "*" as the scheme
// or the port stands for any, and a "*" inside the host or the path for any
// run of characters. A port left out is the scheme's default port; the user
// part, the query and the fragment are not constrained. Named groups and
// regular expressions are not supported and refused.

#include <expected>
#include <string>
#include <string_view>

#include "framework/core/url.hpp"

namespace fw {

class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> parse(std::string_view text);

  bool matches(const Url& url) const noexcept;
  const std::string& text() const noexcept { return text_; }

  bool operator==(const UrlPattern& other) const noexcept { return text_ == other.text_; }

 private:
  std::string text_;
  std::string scheme_;    // "*" any
  std::string host_;      // with "*" wildcards
  std::string port_;      // "" the default port, "*" any
  std::string pathname_;  // with "*" wildcards
};

}  // namespace fw
