#pragma once
// The answer to a request of the program's own URL scheme, as a pure function
// of the asset table, the settings and the request.

#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_table.hpp"
#include "assets/content_policy.hpp"
#include "framework/core/assets.hpp"

namespace assets {

struct ServeSettings {
  std::string scheme_origin;          // "<scheme>://localhost"
  std::optional<std::string> policy;  // sent, extended, with every HTML page
};

// The table key a request URL asks for: the URL's path on the scheme's origin
// without query and fragment, one trailing "/" dropped, percent-decoded,
// "/index.html" for the empty path.
std::string request_key(std::string_view url, std::string_view scheme_origin);

// Tries the key, then with ".html", then with "/index.html", then
// "/index.html". Pages carry the policy with fresh nonces; a failing random
// source answers 500. Every answer names `requester_origin` in
// Access-Control-Allow-Origin.
fw::SchemeResponse serve_request(const AssetTable& table, const ServeSettings& settings, std::string_view url,
                                 std::string_view requester_origin, const NonceSource& nonces);

}  // namespace assets
