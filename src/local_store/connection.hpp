#pragma once
// The store's one connection to its database file: the engine handle, its
// statement cache, and the steps every store command shares (preparing page
// statements, binding parameters, one-row queries, transaction control).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "local_store/sql_guard.hpp"
#include "local_store/statement_cache.hpp"
#include "local_store/store_error.hpp"

namespace local_store {

inline constexpr int kBusyTimeoutMs = 5000;

// How long one page statement may run before the engine interrupts it: far
// beyond any statement of a working page, short enough that a runaway one
// (an endless recursive query) gives the store back.
inline constexpr std::chrono::milliseconds kStatementTimeLimit{30000};

// The size above which the write-ahead log is checkpointed and cut to nothing
// after a batch. Checkpointed at 1,000 pages (about 4 MiB), the log is written
// again from its start, but the engine never shrinks the file: a large batch,
// delete or rolled-back batch would leave a log of its size for good.
inline constexpr std::uint64_t kLogSizeLimit = 4 * 1024 * 1024;

// What a page statement that ran past the limit answers (code `invalid`).
inline constexpr std::string_view kStatementRanTooLong = "the statement ran too long and was interrupted";

class StoreConnection {
 public:
  explicit StoreConnection(sqlite3* handle) noexcept;
  StoreConnection(const StoreConnection&) = delete;
  StoreConnection& operator=(const StoreConnection&) = delete;
  ~StoreConnection();

  sqlite3* handle() const noexcept { return handle_; }
  StatementCache& cache() noexcept { return cache_; }

  // The engine's failure `result_code`, with its message for this connection.
  StoreError engine_error(int result_code) const;

  // The guard's verdict on the page statement under `key` (statement_key):
  // the one kept with the cached statement, so that a statement the page
  // sends again is not judged again, else validate_statement's. The guard
  // judges the trimmed text, so one verdict stands for every spacing.
  std::expected<StatementKind, StoreError> judge(std::string_view key) const;

  // The page statement kept under `key`, prepared and kept with `kind`, the
  // guard's verdict on it, when missing. Nothing may follow the one
  // statement. The entry stays valid until the next statement is prepared.
  std::expected<CachedStatement*, StoreError> prepare_cached(std::string_view key, StatementKind kind);
  // Resets the statement and clears its bindings; it stays in the cache.
  static void release(CachedStatement& entry) noexcept;

  // Transaction control on statements prepared once per connection.
  std::expected<void, StoreError> begin_immediate();
  std::expected<void, StoreError> commit();
  // Rolls back when a transaction is open; the outcome is ignored.
  void rollback_if_open() noexcept;

  // Sizes the write-ahead log's frames by the database's `page_size` and
  // takes over the engine's automatic checkpoint with a commit hook that
  // does the same and notes how far each commit has grown the log, so that
  // a small batch makes no system call to look at the file.
  void watch_log(std::int64_t page_size) noexcept;
  // After a batch, outside a transaction: when the log file has grown past
  // kLogSizeLimit, checkpoints it and truncates it, without waiting for
  // another process that reads or writes the file (a later batch tries
  // again). The file is looked at only when the commits' notes do not bound
  // it: at first, after a batch that did not commit, whose pages may have
  // gone to the log unreported, and after a batch that began on a database
  // another connection had changed, whose commits were not noted.
  void trim_log(bool committed) noexcept;

  // Times the steps of one page statement while it lives: once they have run
  // for the connection's limit, the engine interrupts the statement, which
  // then fails with kStatementRanTooLong. Nothing else is ever interrupted.
  class TimedRun {
   public:
    explicit TimedRun(StoreConnection& connection) noexcept : connection_(connection) {
      connection_.timing_ = true;
      connection_.deadline_.reset();
    }
    ~TimedRun() { connection_.timing_ = false; }
    TimedRun(const TimedRun&) = delete;
    TimedRun& operator=(const TimedRun&) = delete;

   private:
    StoreConnection& connection_;
  };

  // kStatementTimeLimit unless set otherwise (tests shorten it).
  void set_statement_time_limit(std::chrono::milliseconds limit) noexcept { time_limit_ = limit; }

 private:
  std::expected<void, StoreError> run_control(PreparedStatement& slot, const char* sql);
  // The engine's progress hook: non-zero interrupts the running statement.
  static int on_progress(void* self) noexcept;
  // The engine's commit hook, with the number of frames in the log.
  static int on_commit(void* self, sqlite3* db, const char* schema, int frames) noexcept;
  // Checkpoints and truncates the log file when it is larger than
  // kLogSizeLimit; notes it as within the limit unless that failed.
  void cut_large_log() noexcept;
  // The engine's count of the database's changes, by any connection, as far
  // as this one has read them.
  unsigned data_version() const noexcept;

  sqlite3* handle_;
  std::chrono::milliseconds time_limit_ = kStatementTimeLimit;
  bool timing_ = false;
  // Set at the hook's first call of a timed run, so that the many short
  // statements never read the clock.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  // The most frames the log has held, as the commits report them, since its
  // file was last cut or found within kLogSizeLimit: the file is within the
  // limit or this long. Empty while unknown.
  std::optional<int> log_frames_;
  // The most frames that fit in kLogSizeLimit.
  int log_frame_limit_ = 0;
  // data_version() as the last batch left it.
  unsigned data_version_ = 0;
  StatementCache cache_;
  PreparedStatement begin_;
  PreparedStatement commit_;
  PreparedStatement rollback_;
};

// The cache key of a page statement: its text with white space trimmed at
// both ends.
std::string_view statement_key(std::string_view sql) noexcept;

// Binds `params` by position from 1; their number must equal the statement's
// parameter count.
std::expected<void, StoreError> bind_params(sqlite3_stmt* statement, std::span<const SqlValue> params);

// Runs a bound statement to its end without resetting it: the rows of a
// read-only statement are stepped through and dropped; any other statement
// must be done in one step, a row there being an error (a write with
// RETURNING belongs to a query).
std::expected<void, StoreError> execute_statement(sqlite3_stmt* statement);

// One-row queries prepared anew (not through the cache), reading the first
// column of the first row.
std::expected<std::string, StoreError> query_one_text(sqlite3* db, const char* sql);
std::expected<std::int64_t, StoreError> query_one_integer(sqlite3* db, const char* sql);

// Opens (creating when missing) the database file and its folder, in WAL mode
// with full sync.
std::expected<std::unique_ptr<StoreConnection>, StoreError> open_local_store(const std::filesystem::path& path);

}  // namespace local_store
