#include "local_store/statement_cache.hpp"

#include <algorithm>

namespace local_store {

CachedStatement StatementCache::take(std::string_view key) {
  auto it = std::ranges::find_if(entries_, [&](const CachedStatement& e) { return e.key == key; });
  if (it == entries_.end()) return {};
  CachedStatement entry = std::move(*it);
  entries_.erase(it);
  return entry;
}

const CachedStatement* StatementCache::find(std::string_view key) const {
  auto it = std::ranges::find_if(entries_, [&](const CachedStatement& e) { return e.key == key; });
  return it == entries_.end() ? nullptr : &*it;
}

void StatementCache::put(CachedStatement entry) {
  std::erase_if(entries_, [&](const CachedStatement& e) { return e.key == entry.key; });
  entries_.push_back(std::move(entry));
  if (entries_.size() > kCapacity) entries_.erase(entries_.begin());
}

}  // namespace local_store
