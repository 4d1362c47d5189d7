#pragma once
// Prepared statements kept for reuse, keyed by their trimmed SQL text; the
// least recently used one is finalised when more than the capacity are kept.

#include <cstddef>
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
};

class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 16;

  // Takes the statement kept under `key` out of the cache; an empty
  // statement when none is kept.
  CachedStatement take(std::string_view key);

  // The entry kept under `key`, left in place; nullptr when none is kept.
  const CachedStatement* find(std::string_view key) const;

  // Keeps a statement that was reset, as the most recently used; one kept
  // under the same key before is finalised.
  void put(CachedStatement entry);

  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::vector<CachedStatement> entries_;  // least recently used first
};

}  // namespace local_store
