#pragma once
// Where a call comes from, and the permission entries that admit a command.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "framework/core/glob_pattern.hpp"
#include "framework/core/url_pattern.hpp"

namespace fw {

// The origin of a call, decided by the backend from the web view's current
// URL, never from what the page sends. Local: a page of the program's own
// scheme. A call is Remote unless the backend says otherwise.
class CallOrigin {
 public:
  CallOrigin() = default;
  static CallOrigin local() {
    CallOrigin origin;
    origin.local_ = true;
    return origin;
  }
  static CallOrigin remote(std::string url) {
    CallOrigin origin;
    origin.url_ = std::move(url);
    return origin;
  }

  bool is_local() const noexcept { return local_; }
  // The page's URL of a remote call.
  const std::string& url() const noexcept { return url_; }

 private:
  bool local_ = false;
  std::string url_;
};

// An entry admits calls from pages of the program's own scheme (Local), or
// from pages elsewhere whose URL matches its pattern (Remote).
struct LocalOrigin {
  bool operator==(const LocalOrigin&) const = default;
};
struct RemoteOrigin {
  UrlPattern url;
  bool operator==(const RemoteOrigin&) const = default;
};
using CommandOrigin = std::variant<LocalOrigin, RemoteOrigin>;

// One entry that admits a command key: the origin and the windows (or web
// views) whose pages may call it, and the scope it brings to the call.
struct ResolvedCommand {
  CommandOrigin origin;
  GlobPatterns window_patterns;
  GlobPatterns webview_patterns;
  std::optional<std::uint64_t> scope_id;

  bool operator==(const ResolvedCommand&) const = default;
};

}  // namespace fw
