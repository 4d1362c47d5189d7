// Waiting relay calls and floor watches, each on its own thread against a
// hub whose clocks the test moves: answers, time limits on the hub's steady
// clock, wake-ups meant for others, and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "lan_hub/relay/floor_revision.hpp"
#include "relay_fixture.hpp"

namespace {

using hub_test::rpc_body;
using lan_hub::Json;
using namespace std::chrono_literals;

const Json kPendingReply = Json::parse(R"({"ok":false,"pending":true})");

class RelayWaitTest : public hub_test::RelayFixture {
 protected:
  std::future<Json> call_async(Json body, std::string device) {
    return std::async(std::launch::async,
                      [this, body = std::move(body), device = std::move(device)] { return rpc(body, device); });
  }

  std::future<Json> watch_async(const char* request) {
    return std::async(std::launch::async,
                      [this, body = Json::parse(request)] { return lan_hub::handle_watch(shared_->relay, body); });
  }

  // Until `count` calls are queued; a queued call's wait is already timed.
  void await_queued(std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (queued() != count) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "still " << queued() << " queued";
      std::this_thread::sleep_for(1ms);
    }
  }

  // Until the page heard of `count` calls. The relay tells the page only
  // after a call is queued (so that the page, once told, finds it), so a
  // queued call's event may still be on its way.
  void await_events(int count) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (*rpc_events_ != count) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "still " << *rpc_events_ << " events";
      std::this_thread::sleep_for(1ms);
    }
  }

  // A wake-up that answers nobody by itself.
  void poke() {
    const auto relay = shared_->relay.lock();
    shared_->relay.notify_all();
  }

  // Moves the hub's clocks while holding the relay, so no waiter misses it.
  void advance(std::chrono::milliseconds step) {
    const auto relay = shared_->relay.lock();
    clock_.advance(step);
    shared_->relay.notify_all();
  }

  static void expect_waiting(std::future<Json>& future) {
    EXPECT_EQ(future.wait_for(100ms), std::future_status::timeout);
  }
};

TEST_F(RelayWaitTest, TheWaitingDeviceGetsThePagesAnswer) {
  auto waiting = call_async(rpc_body("call-0001", 7), "tab-1");
  await_queued(1);
  await_events(1);
  expect_waiting(waiting);
  ASSERT_EQ(lan_hub::take_rpc_calls(shared_->relay).size(), 1u);
  expect_waiting(waiting);
  lan_hub::reply_rpc_call(shared_->relay, "call-0001", Json{{"total", 12.5}});
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), (Json{{"total", 12.5}}));
  // Asked again within the hour: the stored answer at once.
  EXPECT_EQ(rpc(rpc_body("call-0001", 7), "tab-1"), (Json{{"total", 12.5}}));
  EXPECT_EQ(*rpc_events_, 1);
}

TEST_F(RelayWaitTest, ASecondRequestWithTheSameIdWaitsForTheSameAnswer) {
  auto first = call_async(rpc_body("call-0001", 7), "tab-1");
  await_queued(1);
  await_events(1);
  auto second = call_async(rpc_body("call-0001", 7), "tab-1");
  expect_waiting(second);
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(*rpc_events_, 1);
  lan_hub::reply_rpc_call(shared_->relay, "call-0001", Json{{"n", 1}});
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), (Json{{"n", 1}}));
  EXPECT_EQ(second.get(), (Json{{"n", 1}}));
}

TEST_F(RelayWaitTest, WithoutAnAnswerTheDeviceHearsPendingAfter12SecondsOfTheHubsClock) {
  auto waiting = call_async(rpc_body("call-0001", 7), "tab-1");
  await_queued(1);
  advance(11'999ms);
  expect_waiting(waiting);
  advance(1ms);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), kPendingReply);
  // The call is still queued; asking again waits again without a new event.
  EXPECT_EQ(queued(), 1u);
  auto again = call_async(rpc_body("call-0001", 7), "tab-1");
  expect_waiting(again);
  EXPECT_EQ(*rpc_events_, 1);
  lan_hub::reply_rpc_call(shared_->relay, "call-0001", Json::object());
  ASSERT_EQ(again.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(again.get(), Json::object());
}

TEST_F(RelayWaitTest, WakeUpsForOthersLeaveEachWaiterWaiting) {
  auto call = call_async(rpc_body("call-0001", 7), "tab-1");
  await_queued(1);
  auto watch = watch_async(R"({"since":0,"wait":20})");
  expect_waiting(watch);
  // An answer to another call wakes the watcher, which waits on.
  lan_hub::reply_rpc_call(shared_->relay, "call-0002", Json::object());
  expect_waiting(watch);
  expect_waiting(call);
  // A touch answers the watcher and leaves the call waiting.
  EXPECT_EQ(lan_hub::touch_floor(shared_->relay), 1u);
  ASSERT_EQ(watch.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(watch.get(), (Json{{"rev", 1}}));
  expect_waiting(call);
  lan_hub::reply_rpc_call(shared_->relay, "call-0001", Json{{"done", true}});
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(call.get(), (Json{{"done", true}}));
}

TEST_F(RelayWaitTest, AWatchAnswersAtItsDeadlineCappedAt20Seconds) {
  const int reads = hub_clock_.steady_reads();
  auto watch = watch_async(R"({"since":0,"wait":100})");
  await_steady_reads(reads + 1);
  expect_waiting(watch);
  advance(19'999ms);
  expect_waiting(watch);
  advance(1ms);
  ASSERT_EQ(watch.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(watch.get(), (Json{{"rev", 0}}));
}

TEST_F(RelayWaitTest, TheStopAnswersEveryWaitingCallAndWatchAtOnce) {
  std::vector<std::future<Json>> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(call_async(rpc_body("call-000" + std::to_string(i), 7), "tab-1"));
  await_queued(3);
  auto duplicate = call_async(rpc_body("call-0000", 7), "tab-1");
  std::vector<std::future<Json>> watches;
  for (int i = 0; i < 2; ++i) watches.push_back(watch_async(R"({"since":0,"wait":20})"));
  for (auto& watch : watches) expect_waiting(watch);
  expect_waiting(duplicate);

  shared_->stop = true;
  lan_hub::wake_relay_waiters(shared_->relay);
  // The waits' own limits (12 s and 20 s) would answer far later.
  const auto woken_by = std::chrono::steady_clock::now() + 5s;
  calls.push_back(std::move(duplicate));
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_until(woken_by), std::future_status::ready);
    EXPECT_EQ(call.get(), kPendingReply);
  }
  for (auto& watch : watches) {
    ASSERT_EQ(watch.wait_until(woken_by), std::future_status::ready);
    EXPECT_EQ(watch.get(), (Json{{"rev", 0}}));
  }
}

}  // namespace
