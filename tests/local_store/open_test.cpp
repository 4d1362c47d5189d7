/*
 * Opens the store on disk and checks the settings a new connection has, the error for each way an
 * open can fail, and that a failed open can be repeated. Most tests call open_local_store
 * directly. The last goes through take_store, which keeps the connection in state_ and returns a
 * lease holding a lock, so that lock must be released before the store is taken again.
 */
#include <fstream>

#include "local_store/connection.hpp"
#include "store_fixture.hpp"

namespace local_store {
namespace {

using testing::StoreFixture;

// Missing parent folders are created first. The stream is a temporary, so the file is flushed and
// closed before the function returns.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

using OpenLocalStore = StoreFixture;

TEST_F(OpenLocalStore, CreatesTheFoldersAndTheFileInWalModeWithFullSync) {
  auto connection = open_local_store(state_.path);
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  sqlite3* db = (*connection)->handle();
  EXPECT_EQ(query_one_text(db, "PRAGMA journal_mode").value(), "wal");
  // SQLite reports synchronous as a number, and 2 stands for FULL.
  EXPECT_EQ(query_one_integer(db, "PRAGMA synchronous").value(), 2);
  int defensive = -1;
  // Passing -1 leaves the setting as it is and only reads it into the variable. The variable
  // starts at -1 too, so a call that reports nothing fails the check.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  EXPECT_EQ(defensive, 1);
  int tokenizer = -1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, -1, &tokenizer);
  EXPECT_EQ(tokenizer, 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(state_.path));
  // The engine makes the companion files on the first read in WAL mode.
  EXPECT_EQ(query_one_integer(db, "SELECT COUNT(*) FROM sqlite_master").value(), 0);
  EXPECT_TRUE(std::filesystem::exists(state_.path.string() + "-wal"));
  EXPECT_TRUE(std::filesystem::exists(state_.path.string() + "-shm"));
}

TEST_F(OpenLocalStore, ReportsEachFailureWithItsCodeAndMessage) {
  // Both the setup and the expected message are functions of the path, because the fixture's path
  // is known only when the test runs.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    StoreErrorCode code;
    std::function<std::string(const std::filesystem::path&)> message;
  };
  const std::vector<Case> cases = {
      {"plain file where the folder belongs",
       [](const std::filesystem::path& db) { write_file(db.parent_path(), "not a folder"); }, StoreErrorCode::io,
       [](const std::filesystem::path& db) {
         return "cannot create " + db.parent_path().string() + ": File exists (os error 17)";
       }},
      {"file that is no database",
       [](const std::filesystem::path& db) { write_file(db, std::string(4096, 'x')); }, StoreErrorCode::io,
       [](const std::filesystem::path&) { return std::string("file is not a database"); }},
      {"folder in place of the file",
       [](const std::filesystem::path& db) { std::filesystem::create_directories(db); }, StoreErrorCode::io,
       [](const std::filesystem::path& db) { return "unable to open database file: " + db.string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a clean start: the first leaves a plain file exactly where the second has to
    // create a folder.
    std::filesystem::remove_all(root_ / "data");
    c.prepare(state_.path);
    auto connection = open_local_store(state_.path);
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error(), (StoreError{c.code, c.message(state_.path)}));
  }
}

TEST_F(OpenLocalStore, RefusesAJournalModeOtherThanWal) {
  // An in-memory database (reached through a URI name) keeps the journal
  // mode "memory" whatever is asked.
  auto connection = open_local_store("file:walless?mode=memory");
  ASSERT_FALSE(connection.has_value());
  // SQLite does not fail when it cannot change the mode; it answers with the mode still in force,
  // and the message quotes that answer.
  EXPECT_EQ(connection.error(), (StoreError{StoreErrorCode::io, "could not switch to WAL (journal_mode is memory)"}));
}

TEST_F(OpenLocalStore, CommandsRetryTheOpenUntilItSucceeds) {
  write_file(state_.path.parent_path(), "not a folder");
  // The second round shows that the first failure was not remembered as a finished open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto lease = take_store(state_);
    ASSERT_FALSE(lease.has_value());
    EXPECT_EQ(lease.error().code, StoreErrorCode::io);
    EXPECT_TRUE(lease.error().message.starts_with("cannot create ")) << lease.error().message;
    EXPECT_EQ(state_.connection, nullptr);
  }
  // With the plain file gone, the same state_ can create its folder and open the store.
  std::filesystem::remove(state_.path.parent_path());
  auto lease = take_store(state_);
  ASSERT_TRUE(lease.has_value()) << lease.error().message;
  StoreConnection* opened = &lease->connection;
  // The next take_store runs on this same thread and needs the lock, so holding the lease any
  // longer would block it.
  lease->lock.unlock();
  // The connection is kept and serves the next command.
  EXPECT_EQ(&take_store(state_)->connection, opened);
}

}  // namespace
}  // namespace local_store
