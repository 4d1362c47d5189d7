#pragma once
// The local store's commands: all-or-nothing batches of statements, SELECT
// queries answered as JSON rows, and facts about the database file. The
// bodies take the store's state; the adaptors look it up, read the call's
// arguments and answer.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/call.hpp"
#include "local_store/store_state.hpp"

namespace app {

// One statement of a batch: {"sql": text, "params": [...]} (other keys
// ignored) or [sql] or [sql, params]. It views the JSON it was read from.
struct Statement {
  std::string_view sql;
  std::span<const fw::Json> params;

  static std::expected<Statement, std::string> from_json(const fw::Json& value);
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

std::expected<void, local_store::StoreError> local_store_batch(local_store::LocalStoreState& state,
                                                               std::span<const Statement> statements);
// The JSON text of the array of row objects.
std::expected<std::string, local_store::StoreError> local_store_query(local_store::LocalStoreState& state,
                                                                      std::string_view sql,
                                                                      std::span<const fw::Json> params);
std::expected<StoreInfo, local_store::StoreError> local_store_info(local_store::LocalStoreState& state);

// Read the call's arguments, run the body on `state` and answer the call.
void answer_local_store_batch(fw::NativeCall& call, local_store::LocalStoreState& state);
void answer_local_store_query(fw::NativeCall& call, local_store::LocalStoreState& state);
void answer_local_store_info(fw::NativeCall& call, local_store::LocalStoreState& state);

// Task commands: look up the store's state and answer through the above.
void local_store_batch_command(fw::NativeCall& call);
void local_store_query_command(fw::NativeCall& call);
void local_store_info_command(fw::NativeCall& call);

}  // namespace app
