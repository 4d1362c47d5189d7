// The program is killed at random moments while it runs batches, some of them
// large enough to have the store's log cut after them: every batch it
// acknowledged is in the file, whole, and the file is sound.

#include <chrono>
#include <random>
#include <thread>

#include "common/json_lines_process.hpp"
#include "local_store/connection.hpp"
#include "store_fixture.hpp"

namespace local_store {
namespace {

using support::Json;
using namespace std::chrono_literals;

class StoreCrashSafety : public testing::StoreFixture {
 protected:
  // The driver's own store file, looked at between its runs.
  void SetUp() override { state_.path = store_file_path(root_ / "xdg" / "com.orlenta.posapp"); }
};

// One page to a bulk row: the rows of a large batch fill twice the log's
// limit, so that batch ends with the log cut.
constexpr std::int64_t kBulkRows = 2 * kLogSizeLimit / 4096;

// Batch `n` records n. By n % 4, it is small (1, 2: left in the log), large
// (0: replaces every bulk row) or large and rolled back (3: after the small
// ones, whose pages are still only in the log).
bool rolled_back(std::int64_t n) { return n % 4 == 3; }

Json numbered_batch(std::int64_t n) {
  const auto statement = [](const std::string& sql, Json params = Json::array()) {
    return Json::array({sql, std::move(params)});
  };
  Json statements = Json::array({
      statement("CREATE TABLE IF NOT EXISTS acked (n INTEGER PRIMARY KEY)"),
      statement("CREATE TABLE IF NOT EXISTS bulk (b BLOB NOT NULL)"),
      statement("INSERT INTO acked (n) VALUES (?)", Json::array({n})),
  });
  if (n % 4 == 0) statements.push_back(statement("DELETE FROM bulk"));
  if (n % 4 == 0 || rolled_back(n)) {
    statements.push_back(
        statement("INSERT INTO bulk SELECT zeroblob(4000) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                  "SELECT x + 1 FROM c) SELECT x FROM c LIMIT " +
                  std::to_string(kBulkRows) + ")"));
  }
  if (rolled_back(n)) statements.push_back(statement("INSERT INTO bulk VALUES (NULL)"));
  Json call = Json::object();
  call["id"] = n;
  call["cmd"] = "local_store_batch";
  call["args"]["statements"] = std::move(statements);
  return call;
}

TEST_F(StoreCrashSafety, KilledWhileWritingTheProgramLosesNoAcknowledgedBatch) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 300);
  std::int64_t next = 1;
  int killed_with_work_left = 0;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    constexpr std::int64_t kSent = 40;
    std::int64_t last_committed = 0;
    std::int64_t answered = 0;
    {
      testing_support::JsonLinesProcess driver(
          {"env", "XDG_DATA_HOME=" + (root_ / "xdg").string(), ORLENTA_HEADLESS_DRIVER});
      for (std::int64_t n = next; n < next + kSent; ++n) driver.send(numbered_batch(n));
      ASSERT_TRUE(driver.wait_for([](const Json&) { return true; }, 60s)) << "the driver answered nothing";
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
      driver.kill();
      driver.wait_for([](const Json&) { return false; }, 10s);
      for (const Json& reply : driver.lines()) {
        if (!reply.contains("id")) continue;
        ++answered;
        const std::int64_t n = reply["id"].get<std::int64_t>();
        if (rolled_back(n)) {
          EXPECT_EQ(reply["error"]["code"], "constraint") << reply.dump();
        } else {
          ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
          last_committed = n;
        }
      }
    }
    if (answered < kSent) ++killed_with_work_left;

    // Batches run in order, all or nothing: the file holds every batch that
    // commits from the first on, up to the last one acknowledged or further.
    const std::int64_t last_kept = count("SELECT COALESCE(MAX(n), 0) FROM acked");
    EXPECT_GE(last_kept, last_committed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM acked"), last_kept - (last_kept + 1) / 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM acked WHERE n % 4 = 3"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bulk"), last_kept >= 4 ? kBulkRows : 0);
    EXPECT_EQ(query_one_text(store_handle(), "PRAGMA integrity_check").value(), "ok");
    next = last_kept + 1;
    // The next run is again the file's only user.
    state_.connection.reset();
  }
  EXPECT_GT(killed_with_work_left, 0) << "no run was killed while it had batches left";
}

}  // namespace
}  // namespace local_store
