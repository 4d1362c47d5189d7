#pragma once
// The local store's commands: all-or-nothing batches of statements, SELECT
// queries answered as JSON rows, and facts about the database file. Each
// takes the store's state and holds its lock for the whole run.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "local_store/store_state.hpp"
#include "support/json.hpp"

namespace local_store {

// One statement of a batch: {"sql": text, "params": [...]} (other keys
// ignored) or [sql] or [sql, params]. It views the JSON it was read from.
struct Statement {
  std::string_view sql;
  std::span<const support::Json> params;

  static std::expected<Statement, std::string> from_json(const support::Json& value);
};

struct StoreInfo {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string sqlite_version;
  std::string journal_mode;
  std::int64_t synchronous = 0;

  // {"path", "sizeBytes", "sqliteVersion", "journalMode", "synchronous"} in that order.
  std::string to_json_text() const;
};

// A query reply larger than this fails instead of exhausting memory.
inline constexpr std::size_t kMaxQueryReplyBytes = 64u * 1024 * 1024;

std::expected<void, StoreError> local_store_batch(LocalStoreState& state,
                                                               std::span<const Statement> statements);
// The JSON text of the array of row objects.
std::expected<support::JsonText, StoreError> local_store_query(LocalStoreState& state,
                                                                      std::string_view sql,
                                                                      std::span<const support::Json> params);
std::expected<StoreInfo, StoreError> local_store_info(LocalStoreState& state);

}  // namespace local_store
