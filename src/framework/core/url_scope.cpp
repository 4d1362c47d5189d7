/*
 * Turns the permission scopes of a call into allow and deny lists of URL patterns and tests a URL
 * against them. url_scope_of_call has the permission tables read the scopes through read_url_scope
 * and merges the results; check_url_scope then decides on a URL with such a scope. Failures travel
 * as text in std::expected, so a caller gets a complete scope or none.
 */
#include "framework/core/url_scope.hpp"

#include <algorithm>

namespace fw {
namespace {

// The first bad entry fails the whole list, so a malformed deny entry cannot drop out and leave
// the scope wider than written.
std::expected<std::vector<UrlPattern>, std::string> read_patterns(const std::vector<support::Json>& entries) {
  std::vector<UrlPattern> patterns;
  for (const auto& entry : entries) {
    auto url = entry.is_object() ? entry.find("url") : entry.end();
    if (!entry.is_object() || url == entry.end() || !url->is_string()) {
      return std::unexpected("a URL scope entry is not an object with a text \"url\": " + support::dump_compact(entry));
    }
    auto pattern = UrlPattern::parse(url->get_ref<const std::string&>());
    if (!pattern) return std::unexpected(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

}  // namespace

std::expected<UrlScope, std::string> read_url_scope(const ScopeEntries& scope) {
  auto allow = read_patterns(scope.allow);
  if (!allow) return std::unexpected(allow.error());
  auto deny = read_patterns(scope.deny);
  if (!deny) return std::unexpected(deny.error());
  return UrlScope{std::move(*allow), std::move(*deny)};
}

std::expected<UrlScope, std::string> url_scope_of_call(const PermissionTables& tables,
                                                       std::span<const ResolvedCommand> entries) {
  auto scopes = tables.read_scopes<UrlScope>(kHttpScopeKey, entries, read_url_scope);
  if (!scopes) return std::unexpected(scopes.error());
  UrlScope merged;
  auto add = [&merged](const UrlScope& scope) {
    merged.allow.insert(merged.allow.end(), scope.allow.begin(), scope.allow.end());
    merged.deny.insert(merged.deny.end(), scope.deny.begin(), scope.deny.end());
  };
  // Lists are joined by kind, so a deny pattern from one scope also blocks URLs that another scope
  // allows.
  for (const auto& scope : scopes->command) add(*scope);
  if (scopes->global) add(*scopes->global);
  return merged;
}

std::expected<Url, std::string> check_url_scope(const UrlScope& scope, std::string_view url) {
  auto parsed = parse_url(url);
  auto matches = [&parsed](const UrlPattern& pattern) { return pattern.matches(*parsed); };
  // The parse test has to come first, since matches dereferences parsed. An empty allow list
  // refuses every URL, and a deny match outweighs any allow match.
  if (!parsed || !std::ranges::any_of(scope.allow, matches) || std::ranges::any_of(scope.deny, matches)) {
    return std::unexpected("url not allowed on the configured scope: " + std::string(url));
  }
  return std::move(*parsed);
}

}  // namespace fw
