#include "local_store/connection.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <sys/stat.h>

#include "support/files.hpp"
#include "support/unicode.hpp"

namespace local_store {
namespace {

// Result codes that carry a name of their own; a prepare failure with any
// other code (the generic ERROR above all) gets the fault's position added.
bool is_named_result(int result_code) noexcept {
  int primary = result_code & 0xFF;
  return (primary >= SQLITE_INTERNAL && primary <= SQLITE_PROTOCOL) ||
         (primary >= SQLITE_SCHEMA && primary <= SQLITE_AUTH) || primary == SQLITE_RANGE || primary == SQLITE_NOTADB;
}

// Only a timed page statement that ran past its limit is ever interrupted.
StoreError error_of(sqlite3* db, int result_code) {
  if ((result_code & 0xFF) == SQLITE_INTERRUPT) return store_error_from_message(std::string(kStatementRanTooLong));
  return store_error_from_sqlite(result_code, sqlite3_errmsg(db));
}

// The log's frames as the engine lays them out: a file header, then each
// page with a header of its own.
constexpr std::uint64_t kLogHeaderBytes = 32;
constexpr std::uint64_t kFrameHeaderBytes = 24;

// The engine's own automatic checkpoint, at this many frames in the log,
// which the commit hook takes the place of.
constexpr int kCheckpointFrames = 1000;

// The engine's virtual-machine steps between two calls of the progress hook:
// a few microseconds of work, so a look at the clock costs next to nothing.
constexpr int kStepsBetweenLooks = 1000;

std::string_view type_name(int column_type) noexcept {
  switch (column_type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Runs a one-row query and hands the first row's statement to `read`.
template <class Read>
auto query_one(sqlite3* db, const char* sql, int wanted_type, Read read)
    -> std::expected<std::invoke_result_t<Read, sqlite3_stmt*>, StoreError> {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  PreparedStatement statement(raw);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  rc = sqlite3_step(raw);
  if (rc == SQLITE_DONE) return std::unexpected(store_error_from_message("Query returned no rows"));
  if (rc != SQLITE_ROW) return std::unexpected(error_of(db, rc));
  int type = sqlite3_column_type(raw, 0);
  if (type != wanted_type) {
    const char* name = sqlite3_column_name(raw, 0);
    return std::unexpected(store_error_from_message("Invalid column type " + std::string(type_name(type)) +
                                                    " at index: 0, name: " + (name ? name : "")));
  }
  return read(raw);
}

// Prepares and steps a statement that must give no row.
std::expected<void, StoreError> execute_once(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  PreparedStatement statement(raw);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  return execute_statement(raw);
}

// Creates `folder` and its missing ancestors; 0 or the errno of the failure.
// A folder that exists already is no failure.
int create_folder_all(const std::filesystem::path& folder) {
  auto is_folder = [&] {
    struct stat info{};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  };
  if (::mkdir(folder.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error != ENOENT) return is_folder() ? 0 : error;
  std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return error;
  if (int parent_error = create_folder_all(parent)) return parent_error;
  if (::mkdir(folder.c_str(), 0777) == 0) return 0;
  error = errno;
  return is_folder() ? 0 : error;
}

// Page statements may not reach the tokenizer hook or load extensions.
int authorize(void*, int action, const char*, const char* function, const char*, const char*) {
  if (action == SQLITE_FUNCTION && function != nullptr &&
      (sqlite3_stricmp(function, "fts3_tokenizer") == 0 || sqlite3_stricmp(function, "load_extension") == 0)) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

std::expected<void, StoreError> harden(sqlite3* db) {
  int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_set_authorizer(db, authorize, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  return {};
}

bool equals_ascii_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

StoreConnection::StoreConnection(sqlite3* handle) noexcept : handle_(handle) {
  if (handle_ != nullptr) sqlite3_progress_handler(handle_, kStepsBetweenLooks, &StoreConnection::on_progress, this);
}

int StoreConnection::on_progress(void* self) noexcept {
  auto& connection = *static_cast<StoreConnection*>(self);
  if (!connection.timing_) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (!connection.deadline_) {
    connection.deadline_ = now + connection.time_limit_;
    return 0;
  }
  return now >= *connection.deadline_ ? 1 : 0;
}

StoreConnection::~StoreConnection() {
  // Statements first: a connection with unfinalised statements does not close.
  cache_.clear();
  begin_.reset();
  commit_.reset();
  rollback_.reset();
  sqlite3_close(handle_);
}

StoreError StoreConnection::engine_error(int result_code) const { return error_of(handle_, result_code); }

std::expected<StatementKind, StoreError> StoreConnection::judge(std::string_view key) const {
  if (const CachedStatement* kept = cache_.find(key)) return kept->kind;
  return validate_statement(key);
}

std::expected<CachedStatement*, StoreError> StoreConnection::prepare_cached(std::string_view key, StatementKind kind) {
  if (CachedStatement* kept = cache_.use(key)) return kept;
  if (key.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(store_error_from_sqlite(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)));
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(handle_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                              &tail);
  PreparedStatement statement(raw);
  if (rc != SQLITE_OK) {
    StoreError error = engine_error(rc);
    int offset = sqlite3_error_offset(handle_);
    if (!is_named_result(rc) && offset >= 0) {
      error.message += " in " + std::string(key) + " at offset " + std::to_string(offset);
    }
    return std::unexpected(std::move(error));
  }
  if (!statement) return std::unexpected(store_error_from_message(std::string(kEmptyStatement)));
  // Whatever the engine did not read would be checked by the guard but never
  // run: only one whole statement is admitted.
  if (tail != key.data() + key.size()) {
    return std::unexpected(store_error_from_message(std::string(kOneStatementAtATime)));
  }
  return &cache_.add(std::string(key), std::move(statement), kind);
}

void StoreConnection::release(CachedStatement& entry) noexcept {
  sqlite3_reset(entry.statement.get());
  sqlite3_clear_bindings(entry.statement.get());
}

std::expected<void, StoreError> StoreConnection::run_control(PreparedStatement& slot, const char* sql) {
  if (!slot) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    slot.reset(raw);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(rc));
  }
  int rc = sqlite3_step(slot.get());
  std::expected<void, StoreError> outcome;
  if (rc != SQLITE_DONE) outcome = std::unexpected(engine_error(rc));
  sqlite3_reset(slot.get());
  return outcome;
}

std::expected<void, StoreError> StoreConnection::begin_immediate() {
  auto begun = run_control(begin_, "BEGIN IMMEDIATE");
  // The transaction has taken in what other connections committed since the
  // last batch ended: commits the hook never saw, which may have grown the log.
  if (begun && data_version() != data_version_) log_frames_.reset();
  return begun;
}

std::expected<void, StoreError> StoreConnection::commit() { return run_control(commit_, "COMMIT"); }

void StoreConnection::rollback_if_open() noexcept {
  if (sqlite3_get_autocommit(handle_) == 0) (void)run_control(rollback_, "ROLLBACK");
}

void StoreConnection::watch_log(std::int64_t page_size) noexcept {
  const auto frame_bytes = static_cast<std::uint64_t>(page_size) + kFrameHeaderBytes;
  log_frame_limit_ = static_cast<int>((kLogSizeLimit - kLogHeaderBytes) / frame_bytes);
  sqlite3_wal_hook(handle_, &StoreConnection::on_commit, this);
}

int StoreConnection::on_commit(void* self, sqlite3* db, const char* schema, int frames) noexcept {
  auto& connection = *static_cast<StoreConnection*>(self);
  if (connection.log_frames_) connection.log_frames_ = std::max(*connection.log_frames_, frames);
  if (frames >= kCheckpointFrames) (void)sqlite3_wal_checkpoint(db, schema);
  return SQLITE_OK;
}

void StoreConnection::trim_log(bool committed) noexcept {
  if (!committed) log_frames_.reset();
  if (!log_frames_ || *log_frames_ > log_frame_limit_) cut_large_log();
  // This connection's own changes end here: a change seen from here to the
  // next batch's beginning was made elsewhere.
  data_version_ = data_version();
}

void StoreConnection::cut_large_log() noexcept {
  const char* log = sqlite3_filename_wal(sqlite3_db_filename(handle_, "main"));
  struct stat info {};
  // A log that cannot be looked at is left as it is.
  if (log != nullptr && ::stat(log, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kLogSizeLimit) {
    sqlite3_busy_timeout(handle_, 0);
    const int rc = sqlite3_wal_checkpoint_v2(handle_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
    if (rc != SQLITE_OK) {
      log_frames_.reset();
      return;
    }
  }
  log_frames_ = 0;
}

unsigned StoreConnection::data_version() const noexcept {
  unsigned version = 0;
  (void)sqlite3_file_control(handle_, "main", SQLITE_FCNTL_DATA_VERSION, &version);
  return version;
}

std::string_view statement_key(std::string_view sql) noexcept { return support::trim_white_space(sql); }

std::expected<void, StoreError> bind_params(sqlite3_stmt* statement, std::span<const SqlValue> params) {
  auto needed = static_cast<std::size_t>(sqlite3_bind_parameter_count(statement));
  if (needed != params.size()) {
    return std::unexpected(store_error_from_message("Wrong number of parameters passed to query. Got " +
                                                    std::to_string(params.size()) + ", needed " +
                                                    std::to_string(needed)));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    int position = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (const auto* integer = std::get_if<std::int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(statement, position, *integer);
    } else if (const auto* text = std::get_if<std::string_view>(&params[i])) {
      // The values outlive the statement's run: the caller clears the bindings.
      rc = sqlite3_bind_text64(statement, position, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(statement, position);
    }
    if (rc != SQLITE_OK) return std::unexpected(error_of(sqlite3_db_handle(statement), rc));
  }
  return {};
}

std::expected<void, StoreError> execute_statement(sqlite3_stmt* statement) {
  int rc;
  if (sqlite3_stmt_readonly(statement)) {
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
  } else {
    rc = sqlite3_step(statement);
  }
  if (rc == SQLITE_ROW) {
    return std::unexpected(store_error_from_message("Execute returned results - did you mean to call query?"));
  }
  if (rc != SQLITE_DONE) return std::unexpected(error_of(sqlite3_db_handle(statement), rc));
  return {};
}

std::expected<std::string, StoreError> query_one_text(sqlite3* db, const char* sql) {
  return query_one(db, sql, SQLITE_TEXT, [](sqlite3_stmt* s) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
  });
}

std::expected<std::int64_t, StoreError> query_one_integer(sqlite3* db, const char* sql) {
  return query_one(db, sql, SQLITE_INTEGER,
                   [](sqlite3_stmt* s) { return static_cast<std::int64_t>(sqlite3_column_int64(s, 0)); });
}

std::expected<std::unique_ptr<StoreConnection>, StoreError> open_local_store(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    if (int error = create_folder_all(folder)) {
      return std::unexpected(StoreError{StoreErrorCode::io, "cannot create " + folder.string() + ": " +
                                                                support::c_locale_error_text(error) + " (os error " +
                                                                std::to_string(error) + ")"});
    }
  }

  if (sqlite3_threadsafe() == 0) {
    return std::unexpected(store_error_from_message("SQLite was compiled or configured for single-threaded use only"));
  }

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                               SQLITE_OPEN_EXRESCODE,
                           nullptr);
  // From here on the connection closes itself on every failure.
  auto connection = std::make_unique<StoreConnection>(db);
  if (rc != SQLITE_OK) {
    StoreError error = db != nullptr ? connection->engine_error(rc)
                                     : store_error_from_sqlite(rc, sqlite3_errstr(rc));
    if ((rc & 0xFF) == SQLITE_CANTOPEN) error.message += ": " + path.string();
    return std::unexpected(std::move(error));
  }
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    return std::unexpected(connection->engine_error(sqlite3_errcode(db)));
  }
  if (auto hardened = harden(db); !hardened) return std::unexpected(std::move(hardened.error()));

  auto mode = query_one_text(db, "PRAGMA journal_mode=WAL");
  if (!mode) return std::unexpected(std::move(mode.error()));
  if (!equals_ascii_case_blind(*mode, "wal")) {
    return std::unexpected(StoreError{StoreErrorCode::io, "could not switch to WAL (journal_mode is " + *mode + ")"});
  }
  for (const char* pragma : {"PRAGMA synchronous = FULL", "PRAGMA fullfsync = ON", "PRAGMA checkpoint_fullfsync = ON"}) {
    if (auto done = execute_once(db, pragma); !done) return std::unexpected(std::move(done.error()));
  }
  auto page_size = query_one_integer(db, "PRAGMA page_size");
  if (!page_size) return std::unexpected(std::move(page_size.error()));
  connection->watch_log(*page_size);
  return connection;
}

}  // namespace local_store
