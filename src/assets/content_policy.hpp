#pragma once
// The content-security policy an HTML page is served with: the configured
// policy, extended for that page by the bundle's script hashes and by a fresh
// nonce for every nonce placeholder the page holds.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assets/asset_table.hpp"

namespace assets {

// Written into the bundle's pages by the build and replaced by the server.
inline constexpr std::string_view kScriptNoncePlaceholder = "__ORLENTA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__ORLENTA_STYLE_NONCE__";

inline constexpr std::string_view kRandomFailure = "failed to get random bytes";

// A fresh random number for each call; none when the random source failed.
using NonceSource = std::function<std::optional<std::uint64_t>()>;

// Replaces every placeholder in `page` by its own nonce and answers the
// policy text for the changed page. Fails with `kRandomFailure` when a nonce
// cannot be made; `page` must then not be served.
std::expected<std::string, std::string> page_policy(std::string_view policy, std::string& page,
                                                    std::span<const CspHash> hashes, const NonceSource& nonces);

}  // namespace assets
