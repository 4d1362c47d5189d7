// The call relay without waiting: request validation, the queue and its
// limit, answers bound to their device, taking, replying and the prune.
#include "lan_hub/relay/rpc_relay.hpp"

#include <gtest/gtest.h>

#include "relay_fixture.hpp"

namespace {

using hub_test::kStart;
using hub_test::rpc_body;
using lan_hub::Json;

// In this fixture the reply means that the call passed every check and has no answer yet, whether
// it was queued just now or was known before.
const Json kPending = Json::parse(R"({"ok":false,"pending":true})");

Json refused(std::string_view code) { return Json{{"error", code}, {"ok", false}}; }

// With the stop flag set a queued call answers "pending" at once instead of
// waiting 12 seconds; everything before the wait runs as usual.
class RelayTest : public hub_test::RelayFixture {
 protected:
  // Set in the constructor, so it holds before any test body sends its first call.
  RelayTest() { shared_->stop = true; }

  // Copies the ids out inside the callback, so the list can be compared after the access to the
  // relay has ended.
  std::vector<std::string> queued_ids() {
    return with_relay([](const lan_hub::RpcRelay& relay) {
      std::vector<std::string> ids;
      for (const lan_hub::RpcCall& call : relay.queue) ids.push_back(call.id);
      return ids;
    });
  }
};

// The cases draw the limits: an id has 8 to 64 bytes of letters, digits and hyphens, a function
// name 1 to 64 of letters, digits and underscores. Arguments may be absent or null, but an object
// or a text is refused.
TEST_F(RelayTest, MalformedCallsAreBadRequestsAndGoodOnesAreQueued) {
  struct Case {
    const char* body;
    bool queued;
  };
  const std::vector<Case> cases{
      {R"({"id":"abcdefg","fn":"f","actor":7})", false},  // 7 bytes
      {R"({"id":"abcdefgh","fn":"f","actor":7})", true},  // 8 bytes
      {R"({"id":"AZaz09-A","fn":"f","actor":7})", true},
      {R"({"id":"abcd_efgh","fn":"f","actor":7})", false},
      {R"({"id":"abcd.efgh","fn":"f","actor":7})", false},
      {R"({"id":12345678,"fn":"f","actor":7})", false},
      {R"({"fn":"f","actor":7})", false},
      {R"({"id":"abcdefgh","fn":"","actor":7})", false},
      {R"({"id":"abcdefgh","fn":"a-b","actor":7})", false},
      {R"({"id":"abcdefgh","fn":["f"],"actor":7})", false},
      {R"({"id":"abcdefgh","fn":"Az_09","actor":7})", true},
      {R"({"id":"abcdefgh","fn":"f","args":{},"actor":7})", false},
      {R"({"id":"abcdefgh","fn":"f","args":"x","actor":7})", false},
      {R"({"id":"abcdefgh","fn":"f","args":null,"actor":7})", true},
      {R"(["abcdefgh","f"])", false},
      {R"("abcdefgh")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Several cases share the id "abcdefgh". Without the clearing, a call queued by an earlier
    // case would still be counted when a later one expects an empty queue.
    shared_->relay.lock()->queue.clear();
    const Json reply = rpc(Json::parse(c.body), "tab-1");
    EXPECT_EQ(reply, c.queued ? kPending : refused("bad_request"));
    EXPECT_EQ(queued(), c.queued ? 1u : 0u);
  }
  // Both longest texts are accepted together first; then each is made one byte longer on its own,
  // so either refusal can only come from that text.
  const std::string id64(64, 'x');
  const std::string fn64(64, 'f');
  shared_->relay.lock()->queue.clear();
  EXPECT_EQ(rpc(Json{{"id", id64}, {"fn", fn64}, {"actor", 7}}, "tab-1"), kPending);
  EXPECT_EQ(rpc(Json{{"id", id64 + "x"}, {"fn", "f"}, {"actor", 7}}, "tab-1"), refused("bad_request"));
  EXPECT_EQ(rpc(Json{{"id", "abcdefgh"}, {"fn", fn64 + "f"}, {"actor", 7}}, "tab-1"), refused("bad_request"));
}

TEST_F(RelayTest, AQueuedCallCarriesItsCallerAndArgumentsAndFiresTheEvent) {
  // The third call below is queued at this same time, which is where its "at" of 1700000000005
  // comes from.
  clock_.set_unix_ms(kStart + 5);
  EXPECT_EQ(rpc(rpc_body("call-0001", 7, Json::parse(R"([1,"a",{"b":null}])")), "tab-1"), kPending);
  EXPECT_EQ(rpc(Json{{"id", "call-0002"}, {"fn", "ping"}, {"actor", 7}}, "tab-1"), kPending);
  EXPECT_EQ(*rpc_events_, 2);
  // Taking empties the queue, so the next list holds only the third call.
  EXPECT_EQ(lan_hub::take_rpc_calls(shared_->relay).size(), 2u);
  // One more, then the list as the page gets it: keys in the record's order.
  EXPECT_EQ(rpc(rpc_body("call-0003", 7), "tab-1"), kPending);
  // Compared as text because the order of the keys is part of what is checked.
  EXPECT_EQ(support::json_text(lan_hub::take_rpc_calls(shared_->relay)),
            R"([{"id":"call-0003","device":"tab-1","tag":"T1","user":7,"name":"Tab one","perms":["sale"],)"
            R"("fn":"price_check","args":[],"at":1700000000005}])");
  EXPECT_EQ(support::json_text(lan_hub::take_rpc_calls(shared_->relay)), "[]");
}

TEST_F(RelayTest, ActorsThatAreNoSigned64BitIntegerCountAsNone) {
  // 7.0 equals 7 in value but is a floating point number, and 9223372036854775808 is one more than
  // the largest signed 64-bit integer.
  for (const char* actor : {"7.0", "\"7\"", "9223372036854775808", "null", "true"}) {
    SCOPED_TRACE(actor);
    Json body = rpc_body("call-0001", 0);
    body["actor"] = Json::parse(actor);
    EXPECT_EQ(rpc(body, "tab-1"), refused("wrong_user"));
    // The same body from an unpaired device gets the other code, so pairing is checked before the
    // actor.
    EXPECT_EQ(rpc(body, "kds-9"), refused("not_paired"));
  }
  Json body = rpc_body("call-0001", 0);
  body.erase("actor");
  EXPECT_EQ(rpc(body, "tab-1"), refused("wrong_user"));
  EXPECT_EQ(rpc(rpc_body("call-0001", 8), "tab-1"), refused("wrong_user"));
  EXPECT_EQ(rpc(rpc_body("call-0001", 7), "kds-1"), refused("wrong_user"));  // paired for nobody
  // None of the refusals above may leave a call behind or wake the page.
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(*rpc_events_, 0);
}

TEST_F(RelayTest, TheQueueHolds200CallsAndTheNextIsBusyWithoutAnEvent) {
  // Stops one short of the limit, so that the 200th call can be seen to pass and the 201st to
  // fail.
  for (int i = 0; i < 199; ++i) rpc(rpc_body("call-" + std::to_string(10000 + i), 7), "tab-1");
  ASSERT_EQ(queued(), 199u);
  EXPECT_EQ(rpc(rpc_body("call-last", 7), "tab-1"), kPending);
  EXPECT_EQ(queued(), 200u);
  EXPECT_EQ(rpc(rpc_body("call-busy", 7), "tab-1"), refused("busy"));
  EXPECT_EQ(queued(), 200u);
  // One event for each queued call; the busy one added none.
  EXPECT_EQ(*rpc_events_, 200);
  // A call already queued still waits for its answer, full or not.
  EXPECT_EQ(rpc(rpc_body("call-last", 7), "tab-1"), kPending);
}

TEST_F(RelayTest, TheSameIdQueuedOrInFlightIsNotQueuedAgain) {
  rpc(rpc_body("call-0001", 7), "tab-1");
  EXPECT_EQ(rpc(rpc_body("call-0001", 7), "tab-1"), kPending);
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"call-0001"});
  EXPECT_EQ(*rpc_events_, 1);
  // The call leaves the queue but stays known as in flight. The repeat below is therefore still
  // pending, while the queue stays empty and no second event fires.
  lan_hub::take_rpc_calls(shared_->relay);
  EXPECT_EQ(rpc(rpc_body("call-0001", 7), "tab-1"), kPending);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(*rpc_events_, 1);
}

// Ownership is tried in each state of the call: queued, taken, answered and answered again. The
// other device is always refused with the same code, and user 8 is a valid actor for it, as the
// next test shows.
TEST_F(RelayTest, AnAnswerBelongsToTheDeviceThatQueuedTheCall) {
  rpc(rpc_body("call-0001", 7), "tab-1");
  // Queued: another device may neither wait for it nor queue it again.
  EXPECT_EQ(rpc(rpc_body("call-0001", 8), "tab-2"), refused("bad_request"));
  lan_hub::take_rpc_calls(shared_->relay);
  EXPECT_EQ(rpc(rpc_body("call-0001", 8), "tab-2"), refused("bad_request"));
  lan_hub::reply_rpc_call(shared_->relay, "call-0001", Json{{"price", 5}});
  EXPECT_EQ(rpc(rpc_body("call-0001", 8), "tab-2"), refused("bad_request"));
  // Reading an answer does not use it up; the owner can ask again after a lost reply.
  EXPECT_EQ(rpc(rpc_body("call-0001", 7), "tab-1"), (Json{{"price", 5}}));
  // The page answering again keeps the owner.
  lan_hub::reply_rpc_call(shared_->relay, "call-0001", Json{{"price", 6}});
  EXPECT_EQ(rpc(rpc_body("call-0001", 8), "tab-2"), refused("bad_request"));
  EXPECT_EQ(rpc(rpc_body("call-0001", 7), "tab-1"), (Json{{"price", 6}}));
  // A refused caller is told so before any answer is looked at.
  EXPECT_EQ(rpc(rpc_body("call-0001", 7), "kds-9"), refused("not_paired"));
}

TEST_F(RelayTest, AnAnswerToAnUnseenIdGoesToTheFirstDeviceThatAsksForIt) {
  // Nobody queued this id, so the stored answer has no owner yet.
  lan_hub::reply_rpc_call(shared_->relay, "made-up-1", Json{{"n", 1}});
  // This request binds the answer to tab-2. From then on tab-2 can repeat it and tab-1 is turned
  // away.
  EXPECT_EQ(rpc(rpc_body("made-up-1", 8), "tab-2"), (Json{{"n", 1}}));
  EXPECT_EQ(rpc(rpc_body("made-up-1", 8), "tab-2"), (Json{{"n", 1}}));
  EXPECT_EQ(rpc(rpc_body("made-up-1", 7), "tab-1"), refused("bad_request"));
  // The stored answer is found before anything is queued, so the page never hears of these
  // requests.
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(*rpc_events_, 0);
}

TEST_F(RelayTest, ResultsMustBeObjectsAndNullIsStoredAsAnEmptyObject) {
  EXPECT_EQ(lan_hub::rpc_result_object(Json(nullptr)), Json::object());
  EXPECT_EQ(lan_hub::rpc_result_object(Json{{"a", 1}}), (Json{{"a", 1}}));
  // Only null is turned into an object; other values that are no objects give no result at all.
  for (const Json& bad : {Json(5), Json("x"), Json::array(), Json(true)}) {
    EXPECT_FALSE(lan_hub::rpc_result_object(bad)) << bad;
  }
  rpc(rpc_body("call-0001", 7), "tab-1");
  lan_hub::take_rpc_calls(shared_->relay);
  lan_hub::reply_rpc_call(shared_->relay, "call-0001", *lan_hub::rpc_result_object(Json(nullptr)));
  EXPECT_EQ(rpc(rpc_body("call-0001", 7), "tab-1"), Json::object());
  // The reply also ended the in-flight record, which would otherwise time out later and replace
  // the answer.
  EXPECT_TRUE(with_relay([](const lan_hub::RpcRelay& relay) { return relay.in_flight.empty(); }));
}

TEST_F(RelayTest, AnAnswerForAQueuedCallIsKeptUntilTheTakenCallTimesOut) {
  rpc(rpc_body("call-0001", 7), "tab-1");
  lan_hub::reply_rpc_call(shared_->relay, "call-0001", Json{{"early", true}});
  // An early answer does not take the call out of the queue, so the page is still handed it below.
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(rpc(rpc_body("call-0001", 7), "tab-1"), (Json{{"early", true}}));
  EXPECT_EQ(lan_hub::take_rpc_calls(shared_->relay).size(), 1u);
  // One millisecond past the 60,000 a taken call may stay open. The request that follows prunes
  // first, and the time-out overwrites the early answer.
  clock_.advance(std::chrono::milliseconds(60'001));
  EXPECT_EQ(rpc(rpc_body("call-0001", 7), "tab-1"), refused("till_no_answer"));
  // A late answer of the page replaces the time-out.
  lan_hub::reply_rpc_call(shared_->relay, "call-0001", Json{{"late", true}});
  EXPECT_EQ(rpc(rpc_body("call-0001", 7), "tab-1"), (Json{{"late", true}}));
  // The owner survives both the time-out and the late answer.
  EXPECT_EQ(rpc(rpc_body("call-0001", 8), "tab-2"), refused("bad_request"));
}

// Works on a bare relay with the time passed in as a number, so exact limits can be tested without
// a clock, a device or a request.
class RelayPruneTest : public testing::Test {
 protected:
  static lan_hub::RpcResult result(std::int64_t stored_at) { return {Json::object(), stored_at, "tab-1"}; }
  lan_hub::RpcRelay relay_;
};

TEST_F(RelayPruneTest, ATakenCallTimesOutOnlyMoreThan60000MsAfterItsTake) {
  relay_.in_flight["call-0001"] = {kStart, "tab-1"};
  // Exactly 60,000 ms is still in time.
  lan_hub::prune_rpc_relay(relay_, kStart + 60'000);
  EXPECT_TRUE(relay_.in_flight.contains("call-0001"));
  EXPECT_TRUE(relay_.results.empty());
  // Planted to show that the time-out replaces an answer already stored under the same id.
  relay_.results["call-0001"] = result(kStart);
  lan_hub::prune_rpc_relay(relay_, kStart + 60'001);
  EXPECT_TRUE(relay_.in_flight.empty());
  const lan_hub::RpcResult& timed_out = relay_.results.at("call-0001");
  EXPECT_EQ(timed_out.value, refused("till_no_answer"));
  // The time-out counts as stored now, not at the take, so its own hour starts here.
  EXPECT_EQ(timed_out.stored_at, kStart + 60'001);
  EXPECT_EQ(timed_out.device, "tab-1");
}

TEST_F(RelayPruneTest, AnswersGoAtAnHourOldAndBeyondTheNewest5000) {
  // At the prune below, "young" is 3,599,999 ms old and stays, "old" is exactly 3,600,000 and
  // goes. "ahead" has a negative age, which must not count as old.
  relay_.results["young"] = result(kStart + 1);
  relay_.results["old"] = result(kStart);
  relay_.results["ahead"] = result(kStart + 10 * 3'600'000);  // stored before the clock was set back
  lan_hub::prune_rpc_relay(relay_, kStart + 3'600'000);
  EXPECT_FALSE(relay_.results.contains("old"));
  EXPECT_TRUE(relay_.results.contains("young"));
  EXPECT_TRUE(relay_.results.contains("ahead"));

  relay_.results.clear();
  // The oldest sort last by id, so an order by id would keep them.
  for (int i = 0; i < 5003; ++i) relay_.results["id-" + std::to_string(10000 + i)] = result(kStart + 5003 - i);
  // All entries are only seconds old here, so nothing but the limit of 5000 can remove them. The
  // three oldest go: id-15002, stored at kStart + 1, up to id-15000 at kStart + 3.
  lan_hub::prune_rpc_relay(relay_, kStart + 6000);
  EXPECT_EQ(relay_.results.size(), 5000u);
  for (const char* gone : {"id-15002", "id-15001", "id-15000"}) EXPECT_FALSE(relay_.results.contains(gone)) << gone;
  EXPECT_TRUE(relay_.results.contains("id-14999"));
  EXPECT_TRUE(relay_.results.contains("id-10000"));
}

TEST_F(RelayPruneTest, TimeOutsOfThisPruneComeOnTopOfThe5000) {
  for (int i = 0; i < 5000; ++i) relay_.results["id-" + std::to_string(i)] = result(kStart);
  // Taken 60,001 ms before the prune, so it times out in the first one.
  relay_.in_flight["call-0001"] = {kStart - 60'001, "tab-1"};
  lan_hub::prune_rpc_relay(relay_, kStart);
  // The surplus is cut before time-outs are added, so a fresh time-out is not dropped in the prune
  // that made it. The next prune counts it with the others and goes back to 5000.
  EXPECT_EQ(relay_.results.size(), 5001u);
  lan_hub::prune_rpc_relay(relay_, kStart);
  EXPECT_EQ(relay_.results.size(), 5000u);
}

}  // namespace
