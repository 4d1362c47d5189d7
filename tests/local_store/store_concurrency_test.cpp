// A store command that holds the store does not hold up other commands: the
// runtime's worker pool grows a thread when all are busy.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include "app/dispatch.hpp"
#include "app/hub_commands.hpp"
#include "app/store_commands.hpp"
#include "framework/core/runtime.hpp"
#include "store_fixture.hpp"

namespace app {
namespace {

using support::Json;

// Generous deadline for an answer that should come at once; reaching it fails
// the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(60);

struct PendingCall {
  fw::NativeCall call;
  std::future<fw::Reply> reply;
};

PendingCall make_call(const char* command, const std::string& args_json) {
  auto promise = std::make_shared<std::promise<fw::Reply>>();
  PendingCall pending{fw::NativeCall{}, promise->get_future()};
  pending.call.command = command;
  pending.call.body = Json::parse(args_json);
  pending.call.reply = fw::ReplyChannel(
      std::make_shared<fw::ReplyTarget>([promise](fw::Reply reply) { promise->set_value(std::move(reply)); }));
  return pending;
}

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

using StoreConcurrency = local_store::testing::StoreFixture;

TEST_F(StoreConcurrency, OtherTasksAreAnsweredWhileABatchHoldsTheStore) {
  std::promise<void> release;
  Gate gate{{}, release.get_future().share()};
  auto entered = gate.entered.get_future();
  ASSERT_EQ(sqlite3_create_function(store_handle(), "hold", 0, SQLITE_UTF8, &gate, &Gate::hold, nullptr, nullptr),
            SQLITE_OK);

  auto batch = make_call("local_store_batch", R"j({"statements": [["SELECT hold()"]]})j");
  fw::Runtime::shared().spawn(
      [call = std::move(batch.call), this]() mutable { answer_local_store_batch(call, state_); });
  ASSERT_EQ(entered.wait_for(kDeadline), std::future_status::ready);

  // A second store command waits for the store, on a worker of its own.
  auto query = make_call("local_store_query", R"j({"sql": "SELECT 1 AS x", "params": []})j");
  fw::Runtime::shared().spawn(
      [call = std::move(query.call), this]() mutable { answer_local_store_query(call, state_); });

  auto other = make_call("lan_private_addresses", "{}");
  spawn_command_task(std::move(other.call), &lan_private_addresses_command);
  ASSERT_EQ(other.reply.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(other.reply.get().ok);
  EXPECT_EQ(batch.reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(query.reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  release.set_value();
  ASSERT_EQ(batch.reply.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(batch.reply.get().json, "null");
  ASSERT_EQ(query.reply.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(query.reply.get().json, R"j([{"x":1}])j");
}

std::vector<Json> read_lines(const std::filesystem::path& path) {
  std::vector<Json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// Through the dispatcher of the program: an inline command sent after a long
// batch is answered before it.
TEST_F(StoreConcurrency, TheDriverAnswersAnInlineCommandWhileABatchRuns) {
  const auto input = root_ / "in.jsonl";
  const auto output = root_ / "out.jsonl";
  std::ofstream(input)
      << R"j({"id": 1, "cmd": "local_store_batch", "args": {"statements": [["CREATE TABLE t (n INTEGER)"],)j"
      << R"j( ["INSERT INTO t SELECT x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c)j"
      << R"j( WHERE x < 3000000) SELECT x FROM c)"]]}})j" << "\n"
      << R"j({"id": 2, "cmd": "local_store_query", "args": {"sql": "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 't'", "params": []}})j"
      << "\n"
      << R"j({"id": 3, "cmd": "lan_private_addresses"})j" << "\n";
  const std::string command = "XDG_DATA_HOME='" + (root_ / "xdg").string() + "' '" ORLENTA_HEADLESS_DRIVER "' < '" +
                              input.string() + "' > '" + output.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::vector<Json> replies = read_lines(output);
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
