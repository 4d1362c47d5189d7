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

#include "local_store/store_args.hpp"
#include "local_store/store_state.hpp"
#include "support/json_record.hpp"

namespace local_store {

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

std::expected<void, StoreError> local_store_batch(LocalStoreState& state, const BatchArgs& args);
// The JSON text of the array of row objects.
std::expected<support::JsonText, StoreError> local_store_query(LocalStoreState& state, const QueryArgs& args);
std::expected<StoreInfo, StoreError> local_store_info(LocalStoreState& state);

}  // namespace local_store
