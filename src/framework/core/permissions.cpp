/*
 * Decides whether a call may go ahead. `admit_call` asks `check_command_access`, where a denied
 * entry matching the origin outweighs the allowed ones, and turns a refusal into an error text or
 * a pass without entries. Keys are looked up in `CommandTable`, whose hash slots point into the
 * nodes of its ordered map and are rebuilt when `operator[]` adds a key.
 */
#include "framework/core/permissions.hpp"

#include <algorithm>
#include <stdexcept>

namespace fw {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// A local entry matches local calls only, a remote entry only calls whose URL parses and fits its
// pattern.
bool origin_matches(const CommandOrigin& entry, const CallOrigin& call) {
  if (std::holds_alternative<LocalOrigin>(entry)) return call.is_local();
  if (call.is_local()) return false;
  auto url = parse_url(call.url());
  return url && std::get<RemoteOrigin>(entry).url.matches(*url);
}

bool any_matches(const GlobPatterns& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [label](const GlobPattern& p) { return p.matches(label); });
}

}  // namespace

bool ScopeCache::empty() const { return forms_.empty(); }

const CommandTable::Entries& CommandTable::at(std::string_view key) const {
  if (const Entries* entries = find(key)) return *entries;
  throw std::out_of_range("no command key " + std::string(key));
}

CommandTable::Entries& CommandTable::operator[](std::string_view key) {
  auto [at, added] = map_.try_emplace(std::string(key));
  // The new key has no slot until the index is rebuilt, and `find` would miss it. Map nodes stay
  // put, so references returned earlier remain valid.
  if (added) reindex();
  return at->second;
}

void CommandTable::reindex() {
  // Up to 8 keys get 16 slots, 9 keys get 32. The slots left empty are what ends the probe loop in
  // `find`.
  std::size_t count = 16;
  while (count < 2 * map_.size()) count *= 2;
  slots_.assign(count, Slot{});
  const std::size_t mask = count - 1;
  for (auto& [key, entries] : map_) {
    std::size_t i = hash(key) & mask;
    while (slots_[i].entries != nullptr) i = (i + 1) & mask;
    slots_[i] = Slot{key, &entries};
  }
}

std::optional<std::vector<ResolvedCommand>> check_command_access(const PermissionTables& tables, std::string_view key,
                                                                 std::string_view window, std::string_view webview,
                                                                 const CallOrigin& origin) {
  std::lock_guard lock(tables.mutex_);
  if (const auto* denied = tables.denied_commands.find(key)) {
    // A denial looks at the origin alone; window and web view labels play no part.
    if (std::ranges::any_of(*denied,
                            [&](const ResolvedCommand& entry) { return origin_matches(entry.origin, origin); })) {
      return std::nullopt;
    }
  }
  const auto* allowed = tables.allowed_commands.find(key);
  if (allowed == nullptr) return std::nullopt;
  std::vector<ResolvedCommand> kept;
  kept.reserve(allowed->size());
  for (const auto& entry : *allowed) {
    if (!origin_matches(entry.origin, origin)) continue;
    // One matching label is enough, either the web view's or the window's.
    if (any_matches(entry.webview_patterns, webview) || any_matches(entry.window_patterns, window)) {
      kept.push_back(entry);
    }
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::expected<std::optional<std::vector<ResolvedCommand>>, std::string> admit_call(const PermissionTables& tables,
                                                                                   std::string_view key,
                                                                                   std::string_view window,
                                                                                   std::string_view webview,
                                                                                   const CallOrigin& origin) {
  auto admitted = check_command_access(tables, key, window, webview, origin);
  if (admitted) return admitted;
  // With `checks_app_commands` clear, a refused "plugin:x" still fails here, while a key without
  // the prefix passes with no entries.
  if (key.starts_with(kPluginPrefix) || tables.checks_app_commands) {
    return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
  }
  return std::nullopt;
}

}  // namespace fw
