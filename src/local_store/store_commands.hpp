#pragma once
// The local store's commands: all-or-nothing batches of statements, SELECT
// queries answered as JSON rows, and facts about the database file. Each
// takes the store's state and holds its lock for the whole run.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "local_store/store_state.hpp"
#include "support/json_record.hpp"

namespace local_store {

// One statement of a batch: {"sql": text, "params": [...]} (other keys
// ignored, neither of the two given twice) or [sql] or [sql, params]. It
// views the JSON it was read from.
struct Statement {
  std::string_view sql;
  std::span<const support::Json> params;
};

constexpr auto json_record(std::type_identity<Statement>) {
  return support::record_table("Statement", support::required_field("sql", &Statement::sql),
                               support::defaulted_field("params", &Statement::params));
}

struct StoreInfo {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string sqlite_version;
  std::string journal_mode;
  std::int64_t synchronous = 0;

  // The keys in declared order, as the table below lists them.
  std::string to_json_text() const;
};

constexpr auto json_record(std::type_identity<StoreInfo>) {
  using support::required_field;
  return support::record_table("StoreInfo", required_field("path", &StoreInfo::path),
                               required_field("sizeBytes", &StoreInfo::size_bytes),
                               required_field("sqliteVersion", &StoreInfo::sqlite_version),
                               required_field("journalMode", &StoreInfo::journal_mode),
                               required_field("synchronous", &StoreInfo::synchronous));
}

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
