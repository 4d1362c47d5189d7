/*
 * Runs the kitchen hub's commands as a page would, from the dispatcher to the JSON text of the
 * reply, on an app with the headless backend. The fixture gives the app a HubState; while that
 * holds no hub, the commands that need one refuse, and start_hub puts one around the fixture's
 * shared data without going through the start command. A call waits for its reply, so the tests go
 * step by step and can look at or change the shared data in between. A separate test follows the
 * two hub events to the backend's page event sink.
 */
#include "app/hub_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/command_table.hpp"
#include "framework/core/app.hpp"
#include "framework/core/thread.hpp"
#include "framework/headless/headless_backend.hpp"
#include "hub_fixture.hpp"
#include "lan_hub/board/views.hpp"
#include "lan_hub/relay/rpc_relay.hpp"
#include "relay_fixture.hpp"

namespace {

using lan_hub::Json;

// An application on the in-memory backend with a HubState that the test
// fills; commands go through the real dispatcher and its task runtime.
class HubCommandsTest : public hub_test::HubFixture {
 protected:
  void SetUp() override {
    auto app = fw::Builder{}.build(fw::AppContext{}, std::make_unique<fw::HeadlessBackend>());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use app_ without
    // checking it.
    ASSERT_TRUE(app);
    app_ = std::move(*app);
    app_->manage_shared(state_);
  }

  // The hub gets its shared data before it is stored under the state's mutex, so a reader that
  // takes the lock finds no half-filled hub.
  void start_hub() {
    auto hub = std::make_shared<lan_hub::RunningHub>();
    hub->shared = shared_;
    std::lock_guard lock(state_->mutex);
    state_->hub = std::move(hub);
  }

  // The reply as the page gets it: ok and the JSON text of the value or error.
  fw::Reply call(const char* command, Json args) {
    // The callback below refers to this local, so the function must not return before the reply is
    // in. get() goes on waiting even when the 30 seconds have run out, which keeps the promise in
    // place for a late answer.
    std::promise<fw::Reply> delivered;
    auto future = delivered.get_future();
    fw::NativeCall native;
    native.command = command;
    native.body = std::move(args);
    native.webview = fw::WebviewRef(app_.get(), "main");
    native.reply = fw::ReplyChannel(
        std::make_shared<fw::ReplyTarget>([&delivered](fw::Reply reply) { delivered.set_value(std::move(reply)); }));
    EXPECT_TRUE(app::dispatch_command(std::move(native)));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  std::shared_ptr<lan_hub::HubState> state_ = std::make_shared<lan_hub::HubState>();
  std::unique_ptr<fw::App> app_;
};

TEST_F(HubCommandsTest, WithoutAHubEveryCommandSaysSo) {
  const std::string not_running = R"("The kitchen hub is not running.")";
  // Each command gets arguments it can read, because an argument error would be answered before
  // the missing hub.
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"lan_hub_publish", Json{{"event", {{"type", "cancel"}, {"cid", "T1"}}}}},
           {"lan_hub_state", Json::object()},
           {"lan_hub_bump", Json{{"ticket", "T1"}, {"items", Json::array()}, {"action", "start"}}},
           {"lan_hub_set_peers", Json{{"peers", Json::array()}}},
           {"lan_hub_rpc_take", Json::object()},
           {"lan_hub_rpc_reply", Json{{"id", "call-0001"}, {"result", nullptr}}},
           {"lan_hub_touch", Json::object()}}) {
    const fw::Reply reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.json, not_running) << command;
  }
}

TEST_F(HubCommandsTest, AMalformedEventIsToldEvenWithoutAHub) {
  // No hub was started, yet the answer is about refund: the event is parsed before the hub is
  // looked for.
  const fw::Reply reply = call("lan_hub_publish", Json{{"event", {{"type", "refund"}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, R"("Not a kitchen event: unknown variant `refund`, expected one of `fire`, `void`, `cancel`")");
}

TEST_F(HubCommandsTest, ArgumentsAreReadByTheBridgeInOrder) {
  start_hub();
  EXPECT_EQ(
      call("lan_hub_publish", Json::object()).json,
      R"("invalid args `event` for command `lan_hub_publish`: command lan_hub_publish missing required key event")");
  // since is unsigned, so -1 is refused and not wrapped to a huge number.
  EXPECT_EQ(call("lan_hub_state", Json{{"since", -1}}).json,
            R"("invalid args `since` for command `lan_hub_state`: invalid value: integer `-1`, expected u64")");
  // ticket is missing and items has the wrong type; ticket is read first, so it alone is named.
  // The next call supplies the ticket, and reading moves on to items.
  EXPECT_EQ(call("lan_hub_bump", Json{{"items", 1}}).json,
            R"("invalid args `ticket` for command `lan_hub_bump`: command lan_hub_bump missing required key ticket")");
  EXPECT_EQ(call("lan_hub_bump", Json{{"ticket", "T"}, {"action", "start"}}).json,
            R"("invalid args `items` for command `lan_hub_bump`: command lan_hub_bump missing required key items")");
}

TEST_F(HubCommandsTest, PublishStateAndBumpWorkOnTheRunningHub) {
  start_hub();
  // The first change on the board, which takes seq to 1.
  const fw::Reply fired = call(
      "lan_hub_publish",
      Json{
          {"event",
           Json::parse(R"({"type":"fire","cid":"T1","ticket_no":"4","items":[{"id":"a","name":"Soup","qty":"1"}]})")}});
  EXPECT_TRUE(fired.ok);
  EXPECT_EQ(fired.json, R"({"changed":true,"seq":1})");

  // An event can also come as an array, its fields told by position. The null in third place is
  // not a string, so parsing fails and the answer carries the prefix of a malformed event.
  const fw::Reply refused =
      call("lan_hub_publish",
           Json{{"event", Json::parse(R"(["fire","",null,null,null,null,null,null,false,null,null,null,[]])")}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("Not a kitchen event: invalid type: null, expected a string")");

  // With text in third place the event parses, and now the empty ticket id in second place is
  // refused. This answer lacks the prefix, because it does not come from the parsing.
  const fw::Reply no_id =
      call("lan_hub_publish",
           Json{{"event", Json::parse(R"(["fire","","1",null,null,null,null,null,false,null,null,null,[]])")}});
  EXPECT_FALSE(no_id.ok);
  EXPECT_EQ(no_id.json, R"("ticket id")");

  // A null since counts as none given, so the ticket is sent. With since at 1, the current seq,
  // nothing is newer and the list is empty.
  const fw::Reply state = call("lan_hub_state", Json{{"since", nullptr}});
  ASSERT_TRUE(state.ok);
  const Json view = Json::parse(state.json);
  EXPECT_EQ(view["reset"], false);
  EXPECT_EQ(view["seq"], 1);
  EXPECT_EQ(view["tickets"].size(), 1u);
  EXPECT_EQ(Json::parse(call("lan_hub_state", Json{{"since", 1}}).json)["tickets"].size(), 0u);

  // An empty items list means the whole ticket: its one item moves, so moved is 1 and seq goes
  // from 1 to 2.
  const fw::Reply bumped = call("lan_hub_bump", Json{{"ticket", "T1"}, {"items", Json::array()}, {"action", "ready"}});
  ASSERT_TRUE(bumped.ok);
  const Json bump = Json::parse(bumped.json);
  EXPECT_EQ(bump["moved"], 1);
  EXPECT_EQ(bump["seq"], 2);
  // A bump made through the page's command is recorded under till.
  EXPECT_EQ(bump["ticket"]["items"][0]["by"], "till");

  // An unknown ticket is an ordinary result and no failed call: the reply is ok, and the error
  // stands inside its value.
  const fw::Reply unknown = call("lan_hub_bump", Json{{"ticket", "T9"}, {"items", Json::array()}, {"action", "ready"}});
  EXPECT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.json, R"({"error":"unknown ticket","ok":false})");
  // Just the fire and the bump announced a change; the two refused events and the unknown ticket
  // left no trace.
  EXPECT_EQ(changed_->taken(), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(HubCommandsTest, RelayArgumentsAreReadByTheBridgeBeforeTheHubIsLookedAt) {
  // No hub runs: every answer here comes before the hub is looked for.
  EXPECT_EQ(call("lan_hub_set_peers", Json::object()).json,
            R"("invalid args `peers` for command `lan_hub_set_peers`: command lan_hub_set_peers missing required key peers")");
  const fw::Reply no_device = call("lan_hub_set_peers", Json{{"peers", Json::array({Json{{"user", 7}}})}});
  EXPECT_FALSE(no_device.ok);
  EXPECT_EQ(no_device.json, R"("invalid args `peers` for command `lan_hub_set_peers`: missing field `device`")");
  // The empty peers list is valid, so reading gets as far as floor and finds a member without a
  // user.
  const fw::Reply no_user = call(
      "lan_hub_set_peers", Json{{"peers", Json::array()}, {"floor", Json{{"members", Json::array({Json::object()})}}}});
  EXPECT_EQ(no_user.json, R"("invalid args `floor` for command `lan_hub_set_peers`: missing field `user`")");
  EXPECT_FALSE(call("lan_hub_set_peers", Json{{"peers", Json::array()}, {"floor", "key"}}).ok);
  EXPECT_EQ(call("lan_hub_rpc_reply", Json{{"id", "call-0001"}}).json,
            R"("invalid args `result` for command `lan_hub_rpc_reply`: command lan_hub_rpc_reply missing required key result")");
  // Valid JSON, but neither object nor null, so the shape is refused with no hub running. A null
  // result passes this check, as the test without a hub shows by getting as far as the hub's
  // absence.
  for (const Json& result : {Json(5), Json("done"), Json::array()}) {
    const fw::Reply refused = call("lan_hub_rpc_reply", Json{{"id", "call-0001"}, {"result", result}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, R"("The call's result must be a JSON object or null.")");
  }
}

TEST_F(HubCommandsTest, ThePageSetsPeersTakesCallsAnswersThemAndTouchesTheFloor) {
  start_hub();
  // Two peers are sent, one as an object and one as an array. The status counts 1 afterwards, so
  // an entry can be left out without failing the whole call; tab-1 is the one whose call is taken
  // below.
  const Json peers = Json::parse(R"([{"device":"tab-1","user":7,"tag":"T1","name":"Tab one"},["tab.2",8]])");
  const fw::Reply set = call("lan_hub_set_peers", Json{{"peers", peers}, {"floor", nullptr}});
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(set.json, "null");
  EXPECT_EQ(Json::parse(call("lan_hub_status", Json::object()).json)["peers"], 1);
  EXPECT_EQ(call("lan_hub_rpc_take", Json::object()).json, "[]");

  // A device's call, which answers "pending" at once on a stopping hub.
  shared_->stop = true;
  // This test also plays the page that has to answer, so a handle_rpc that waited would block the
  // very answer it waits for. The call stays queued all the same, and the take below hands it out.
  lan_hub::handle_rpc(shared_->relay, hub_test::rpc_body("call-0001", 7, Json::array({1})), "tab-1");
  EXPECT_EQ(call("lan_hub_rpc_take", Json::object()).json,
            R"([{"id":"call-0001","device":"tab-1","tag":"T1","user":7,"name":"Tab one","perms":[],)"
            R"("fn":"price_check","args":[1],"at":1700000000000}])");
  const fw::Reply replied = call("lan_hub_rpc_reply", Json{{"id", "call-0001"}, {"result", {{"ok", true}}}});
  EXPECT_TRUE(replied.ok);
  EXPECT_EQ(replied.json, "null");
  // The device asks again with the same id and user and now gets the result that the page left for
  // that id.
  EXPECT_EQ(lan_hub::handle_rpc(shared_->relay, hub_test::rpc_body("call-0001", 7), "tab-1"), (Json{{"ok", true}}));

  // Touches are counted: the answer starts at 1 and grows by one with each call.
  EXPECT_EQ(call("lan_hub_touch", Json::object()).json, "1");
  EXPECT_EQ(call("lan_hub_touch", Json::object()).json, "2");
}

TEST_F(HubCommandsTest, StartStopAndStatusWithoutAHub) {
  // Compares the whole text, so the order of the keys and the form of an empty field, null or an
  // empty string, count as well.
  EXPECT_EQ(call("lan_hub_status", Json::object()).json,
            R"({"running":false,"port":0,"addresses":[],"hub_id":"","branch_hash":"","started_at":null,)"
            R"("epoch":"","seq":0,"tickets":0,"mdns":false,"requests":0,"refused":0,"clients":[],)"
            R"("error":null,"peers":0,"rpc_waiting":0})");
  // Stopping when nothing runs is no error.
  const fw::Reply stopped = call("lan_hub_stop", Json::object());
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.json, "null");

  // Refused before anything listens.
  const Json good{{"key_b64", std::string(43, 'A') + "="}, {"shop", "Cafe"}, {"branch", "Main"}};
  Json bad_key = good;
  bad_key["key_b64"] = "AAAA";
  EXPECT_EQ(call("lan_hub_start", bad_key).json, R"("The LAN key must be 32 bytes.")");
  // Starts again from the good key, so the check of the shop is reached.
  Json no_shop = good;
  no_shop["shop"] = "";
  EXPECT_EQ(call("lan_hub_start", no_shop).json, R"("Shop and branch are required.")");
  // Neither refused start left a running hub behind.
  EXPECT_FALSE(Json::parse(call("lan_hub_status", Json::object()).json)["running"]);
}

TEST_F(HubCommandsTest, StartArgumentsAreReadByTheBridgeInOrder) {
  EXPECT_EQ(call("lan_hub_start", Json{{"shop", "Cafe"}}).json,
            R"("invalid args `key_b64` for command `lan_hub_start`: command lan_hub_start missing required key key_b64")");
  // x is no 32 byte key, yet the missing branch is the answer: the arguments are all read before
  // the key is judged.
  EXPECT_EQ(call("lan_hub_start", Json{{"key_b64", "x"}, {"shop", "Cafe"}}).json,
            R"("invalid args `branch` for command `lan_hub_start`: command lan_hub_start missing required key branch")");
  const Json base{{"key_b64", "x"}, {"shop", "Cafe"}, {"branch", "Main"}};
  // 65536 is one above the largest u16 and -1 one below the smallest, while digits in a string are
  // not converted. The raw literal keeps its backslashes because the message is quoted once more
  // as JSON text.
  for (const auto& [port, error] : std::vector<std::pair<Json, std::string>>{
           {65536, "invalid value: integer `65536`, expected u16"},
           {-1, "invalid value: integer `-1`, expected u16"},
           {"47321", R"(invalid type: string \"47321\", expected u16)"}}) {
    Json args = base;
    args["port"] = port;
    EXPECT_EQ(call("lan_hub_start", args).json,
              R"("invalid args `port` for command `lan_hub_start`: )" + error + R"(")");
  }
  Json id = base;
  id["hub_id"] = 5;
  EXPECT_EQ(call("lan_hub_start", id).json,
            R"("invalid args `hub_id` for command `lan_hub_start`: invalid type: integer `5`, expected a string")");
}

TEST(HubEventsTest, ChangedAndRpcReachThePages) {
  auto backend = std::make_unique<fw::HeadlessBackend>();
  std::vector<std::string> seen;
  // Set before the backend moves into the app, since the pointer is empty after that. The callback
  // refers to seen, which is declared before the app and so outlives it.
  backend->set_page_event_sink([&seen](std::string_view label, std::string_view event, std::string_view payload) {
    seen.push_back(std::string(label) + " " + std::string(event) + " " + std::string(payload));
  });
  auto app = fw::Builder{}.build(fw::AppContext{}, std::move(backend));
  ASSERT_TRUE(app);
  fw::mark_main_thread();
  fw::WindowConfig config;
  config.label = "main";
  ASSERT_TRUE((*app)->create_window(config));
  app::emit_lan_hub_changed(**app, 12);
  app::emit_lan_hub_rpc(**app);
  // The number arrives bare, and the event without a value arrives as null. There is one window,
  // so each event shows up once.
  EXPECT_EQ(seen, (std::vector<std::string>{"main lan-hub:changed 12", "main lan-hub:rpc null"}));
}

}  // namespace
