#pragma once
// The HTTP client's URL scope: a fetch goes out only when its URL matches an
// allowed pattern and no denied one. The patterns are the "url" values of the
// call's command scopes and of the global scope "http".

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/permissions.hpp"
#include "framework/core/url.hpp"
#include "framework/core/url_pattern.hpp"

namespace fw {

inline constexpr std::string_view kHttpScopeKey = "http";

struct UrlScope {
  std::vector<UrlPattern> allow;
  std::vector<UrlPattern> deny;
};

// Reads scope entries of the form {"url": "<pattern>"}.
std::expected<UrlScope, std::string> read_url_scope(const ScopeEntries& scope);

// The URL scope of an admitted call, parsed once per scope.
std::expected<UrlScope, std::string> url_scope_of_call(const PermissionTables& tables,
                                                       std::span<const ResolvedCommand> entries);

// The URL as parsed, to be requested as its `href`; or the refusal
// "url not allowed on the configured scope: <url>".
std::expected<Url, std::string> check_url_scope(const UrlScope& scope, std::string_view url);

}  // namespace fw
