#pragma once
// Prepared statements kept for reuse, keyed by their trimmed SQL text; the
// least recently used one is finalised when more than the capacity are kept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "local_store/sql_guard.hpp"
#include "local_store/store_rows.hpp"

namespace local_store {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using PreparedStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A prepared statement with the key it is kept under, the guard's verdict on
// it and the shape of its rows, once a query wrote some.
struct CachedStatement {
  std::string key;
  PreparedStatement statement;
  RowShape row_shape;
  StatementKind kind = StatementKind::Read;
  std::uint64_t last_use = 0;  // the cache's use count when it was last used
};

// The entries stay where they are while kept: a command uses a statement in
// place, and only adding another one can finalise it.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 16;

  StatementCache() { entries_.reserve(kCapacity); }

  // The entry kept under `key`; nullptr when none is kept. Finding leaves
  // the order of use alone.
  const CachedStatement* find(std::string_view key) const noexcept;

  // The entry kept under `key`, now the most recently used; nullptr when
  // none is kept.
  CachedStatement* use(std::string_view key) noexcept;

  // Keeps a newly prepared statement as the most recently used. When the
  // cache is full, the least recently used statement is finalised and the new
  // one takes its place.
  CachedStatement& add(std::string key, PreparedStatement statement, StatementKind kind);

  std::size_t size() const noexcept { return entries_.size(); }
  // Finalises every statement.
  void clear() noexcept { entries_.clear(); }

 private:
  std::vector<CachedStatement> entries_;  // in no order; never more than kCapacity
  std::uint64_t uses_ = 0;
};

}  // namespace local_store
