#include "local_store/store_commands.hpp"

#include <sys/stat.h>

#include <optional>

#include "local_store/store_rows.hpp"
#include "support/unicode.hpp"

namespace local_store {
namespace {

// Runs one checked statement of a batch. The statement is reset when this
// returns, failed or not.
std::expected<void, StoreError> run_batch_statement(StoreConnection& connection, std::string_view key,
                                                    StatementKind kind, std::span<const SqlValue> params) {
  auto prepared = connection.prepare_cached(key, kind);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  sqlite3_stmt* statement = (*prepared)->statement.get();
  auto outcome = bind_params(statement, params);
  if (outcome) {
    StoreConnection::TimedRun timed(connection);
    outcome = execute_statement(statement);
  }
  StoreConnection::release(**prepared);
  return outcome;
}

std::uint64_t file_size_or_zero(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

std::string StoreInfo::to_json_text() const { return support::json_text(*this); }

std::expected<void, StoreError> local_store_batch(LocalStoreState& state, const BatchArgs& args) {
  auto lease = take_store(state);
  if (!lease) return std::unexpected(std::move(lease.error()));

  // Everything is checked before the write lock is taken, so a refused batch
  // runs nothing and costs no rollback.
  StoreConnection& connection = lease->connection;
  // Each statement's key, its verdict and its end among the parameters.
  struct Checked {
    std::string_view key;
    StatementKind kind;
    std::size_t params_end;
  };
  const Statements& read = args.statements;
  std::vector<Checked> checked;
  checked.reserve(read.entries.size());
  for (const Statements::Entry& statement : read.entries) {
    const std::string_view key = statement_key(statement.sql);
    // Batches often repeat a statement; the verdict on it stands for the
    // repeats (also when the statement is not kept yet).
    const bool repeated = !checked.empty() && checked.back().key == key;
    auto kind = repeated ? std::expected<StatementKind, StoreError>(checked.back().kind) : connection.judge(key);
    if (!kind) return std::unexpected(std::move(kind.error()));
    checked.push_back(Checked{key, *kind, statement.params_end});
  }
  if (read.refused_params) return std::unexpected(*read.refused_params);

  auto outcome = connection.begin_immediate();
  std::size_t begin = 0;
  for (std::size_t i = 0; outcome && i < checked.size(); ++i) {
    const std::size_t end = checked[i].params_end;
    outcome = run_batch_statement(connection, checked[i].key, checked[i].kind,
                                  std::span<const SqlValue>(read.params.data() + begin, end - begin));
    begin = end;
  }
  if (outcome) outcome = connection.commit();
  // The connection never stays inside a transaction after a command.
  if (!outcome) connection.rollback_if_open();
  // Committed or rolled back, the batch may have grown the log.
  connection.trim_log(outcome.has_value());
  return outcome;
}

std::expected<support::JsonText, StoreError> local_store_query(LocalStoreState& state, const QueryArgs& args) {
  auto lease = take_store(state);
  if (!lease) return std::unexpected(std::move(lease.error()));

  const Statements& read = args.statement;
  StoreConnection& connection = lease->connection;
  const std::string_view key = statement_key(read.entries[0].sql);
  auto kind = connection.judge(key);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != StatementKind::Read) {
    return std::unexpected(store_error_from_message("query accepts SELECT only"));
  }
  if (read.refused_params) return std::unexpected(*read.refused_params);
  const std::span<const SqlValue> values(read.params.data(), read.params.size());

  auto prepared = connection.prepare_cached(key, *kind);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  CachedStatement& entry = **prepared;
  sqlite3_stmt* statement = entry.statement.get();

  // The columns are read at the first row: a kept statement that the engine
  // prepared again after a schema change has its new columns only then.
  std::optional<RowsWriter> rows;
  std::expected<void, StoreError> outcome = bind_params(statement, values);
  {
    StoreConnection::TimedRun timed(connection);
    while (outcome) {
      int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        outcome = std::unexpected(connection.engine_error(rc));
        break;
      }
      if (!rows) rows.emplace(statement, entry.row_shape, kMaxQueryReplyBytes);
      outcome = rows->append_row();
    }
  }
  std::string text = outcome && rows ? std::move(*rows).take() : std::string("[]");
  StoreConnection::release(entry);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return support::JsonText{std::move(text)};
}

std::expected<StoreInfo, StoreError> local_store_info(LocalStoreState& state) {
  auto lease = take_store(state);
  if (!lease) return std::unexpected(std::move(lease.error()));
  sqlite3* db = lease->connection.handle();

  auto journal_mode = query_one_text(db, "PRAGMA journal_mode");
  if (!journal_mode) return std::unexpected(std::move(journal_mode.error()));
  auto synchronous = query_one_integer(db, "PRAGMA synchronous");
  if (!synchronous) return std::unexpected(std::move(synchronous.error()));
  auto version = query_one_text(db, "SELECT sqlite_version()");
  if (!version) return std::unexpected(std::move(version.error()));

  const std::string& path = state.path.native();
  StoreInfo info;
  info.path = support::repair_utf8(path);
  info.size_bytes = file_size_or_zero(path) + file_size_or_zero(path + "-wal");
  info.sqlite_version = std::move(*version);
  info.journal_mode = std::move(*journal_mode);
  info.synchronous = *synchronous;
  return info;
}

}  // namespace local_store
