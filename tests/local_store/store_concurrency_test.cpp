// A store command that holds the store does not hold up other commands: store
// commands wait for the store in its lane, and the runtime's tasks run on.

#include <fstream>
#include <future>
#include <sstream>

#include "app/command_table.hpp"
#include "common/command_app.hpp"
#include "framework/core/runtime.hpp"
#include "lan_hub/running/hub_state.hpp"
#include "run_program.hpp"
#include "store_fixture.hpp"

namespace app {
namespace {

using support::Json;
using testing_support::ReplyCapture;

// A SQL function that blocks the statement calling it until the test lets go.
struct Gate {
  std::promise<void> entered;
  std::shared_future<void> released;

  static void hold(sqlite3_context* context, int, sqlite3_value**) {
    auto* gate = static_cast<Gate*>(sqlite3_user_data(context));
    gate->entered.set_value();
    gate->released.wait();
    sqlite3_result_int(context, 1);
  }
};

using testing_support::CommandApp;

class StoreConcurrency : public local_store::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    commands_.manage(state_);
    commands_.manage(hub_);
  }
  // Starts the command where its row says, as the dispatcher does.
  void dispatch(const char* command, const char* args, ReplyCapture& capture) {
    ASSERT_TRUE(
        fw::run_command(kCommands.find(command), commands_.make(command, Json::parse(args), capture.channel())));
  }
  CommandApp commands_;
  lan_hub::HubState hub_;
};

// The threads of this process.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST_F(StoreConcurrency, OtherTasksAreAnsweredWhileABatchHoldsTheStore) {
  std::promise<void> release;
  Gate gate{{}, release.get_future().share()};
  auto entered = gate.entered.get_future();
  ASSERT_EQ(sqlite3_create_function(store_handle(), "hold", 0, SQLITE_UTF8, &gate, &Gate::hold, nullptr, nullptr),
            SQLITE_OK);

  ReplyCapture batch;
  dispatch("local_store_batch", R"j({"statements": [["SELECT hold()"]]})j", batch);
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // More store commands than the runtime has workers wait for the store, in
  // its lane: they start no thread, and a task command is answered meanwhile.
  const int threads_before = thread_count();
  constexpr std::size_t kWaiting = 600;
  ReplyCapture queries;
  for (std::size_t i = 0; i < kWaiting; ++i) {
    dispatch("local_store_query", R"j({"sql": "SELECT 1 AS x", "params": []})j", queries);
  }
  EXPECT_LT(thread_count() - threads_before, 8);

  ReplyCapture other;
  dispatch("lan_hub_status", "{}", other);
  auto other_replies = other.wait_for(1);
  ASSERT_EQ(other_replies.size(), 1u);
  EXPECT_TRUE(other_replies[0].ok);
  EXPECT_TRUE(batch.replies().empty());
  EXPECT_TRUE(queries.replies().empty());

  release.set_value();
  auto batch_replies = batch.wait_for(1);
  ASSERT_EQ(batch_replies.size(), 1u);
  EXPECT_EQ(batch_replies[0].json, "null");
  auto query_replies = queries.wait_for(kWaiting);
  ASSERT_EQ(query_replies.size(), kWaiting);
  for (const fw::Reply& reply : query_replies) EXPECT_EQ(reply.json, R"j([{"x":1}])j");
}

std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// Through the dispatcher of the program: an inline command sent after a long
// batch is answered before it. The batch takes about a second natively and
// stays far below the statement time limit also under the thread sanitizer,
// whose locks slow the engine down several times.
TEST_F(StoreConcurrency, TheDriverAnswersAnInlineCommandWhileABatchRuns) {
  std::ostringstream input;
  input << R"j({"id": 1, "cmd": "local_store_batch", "args": {"statements": [["CREATE TABLE t (n INTEGER)"],)j"
        << R"j( ["INSERT INTO t SELECT x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c)j"
        << R"j( WHERE x < 1000000) SELECT x FROM c)"]]}})j" << "\n"
        << R"j({"id": 2, "cmd": "local_store_query", "args": {"sql": "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 't'", "params": []}})j"
        << "\n"
        << R"j({"id": 3, "cmd": "lan_private_addresses"})j" << "\n";
  auto run = testing_support::run_program({ORLENTA_HEADLESS_DRIVER}, {"XDG_DATA_HOME=" + (root_ / "xdg").string()},
                                          input.str());
  ASSERT_EQ(run.wait_status, 0) << run.err;

  std::vector<Json> replies = json_lines(run.out);
  ASSERT_EQ(replies.size(), 3u);
  std::vector<int> order;
  for (const Json& reply : replies) {
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    order.push_back(reply["id"].get<int>());
    if (reply["id"] == 2) {
      // The query ran before or after the whole batch.
      const Json rows = reply["value"];
      EXPECT_TRUE(rows == Json::parse(R"j([{"n":0}])j") || rows == Json::parse(R"j([{"n":1}])j")) << rows.dump();
    }
  }
  EXPECT_LT(std::ranges::find(order, 3) - order.begin(), std::ranges::find(order, 1) - order.begin());
}

}  // namespace
}  // namespace app
