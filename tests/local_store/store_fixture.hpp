#pragma once
// A temporary folder holding a store's database file, and a few helpers to look at the file with a connection of the test's own.

#include <sqlite3.h>

#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "local_store/store_state.hpp"
#include "temp_folder.hpp"

namespace local_store {

inline void PrintTo(const StoreError& error, std::ostream* out) {
  *out << store_error_code_text(error.code) << ": " << error.message;
}

}  // namespace local_store

namespace local_store::testing {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { state_.path = store_file_path(root_ / "data"); }

  // Opens the store of `state_` (as a command would) and gives its handle.
  sqlite3* store_handle() {
    auto lease = take_store(state_);
    EXPECT_TRUE(lease.has_value()) << (lease ? "" : lease.error().message);
    return lease ? lease->connection.handle() : nullptr;
  }

  // The number of rows that a one-value query of the test's own gives.
  std::int64_t count(const std::string& sql) {
    sqlite3* db = store_handle();
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    std::int64_t n = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return n;
  }

  testing_support::TempFolder folder_{"store-test"};
  const std::filesystem::path& root_ = folder_.path();
  LocalStoreState state_;  // closed before the folder is removed
};

// A second connection to the same file, as another process would hold it.
class OtherConnection {
 public:
  explicit OtherConnection(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  ~OtherConnection() { sqlite3_close(db_); }
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;

  void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_); }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace local_store::testing
