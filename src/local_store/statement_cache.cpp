/*
 * Entries are found by a linear scan of their keys, and a counter raised by each successful use
 * and each add stamps them, so the smallest stamp marks the least recently used.
 */
#include "local_store/statement_cache.hpp"

#include <algorithm>

namespace local_store {

const CachedStatement* StatementCache::find(std::string_view key) const noexcept {
  auto it = std::ranges::find(entries_, key, &CachedStatement::key);
  return it == entries_.end() ? nullptr : &*it;
}

CachedStatement* StatementCache::use(std::string_view key) noexcept {
  auto it = std::ranges::find(entries_, key, &CachedStatement::key);
  if (it == entries_.end()) return nullptr;
  it->last_use = ++uses_;
  return &*it;
}

CachedStatement& StatementCache::add(std::string key, PreparedStatement statement, StatementKind kind) {
  CachedStatement entry{std::move(key), std::move(statement), RowShape{}, kind, ++uses_};
  // The constructor reserved kCapacity, so this append never reallocates and pointers to kept
  // entries stay valid.
  if (entries_.size() < kCapacity) return entries_.emplace_back(std::move(entry));
  auto oldest = std::ranges::min_element(entries_, {}, &CachedStatement::last_use);
  *oldest = std::move(entry);
  return *oldest;
}

}  // namespace local_store
