// The relay and the floor watch through the running hub over loopback HTTP:
// a device's call answered by the page, refusals inside the sealed reply,
// the status figures, and the stop releasing every waiting request.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lan_hub/relay/floor_revision.hpp"
#include "lan_hub/relay/paired_devices.hpp"
#include "lan_hub/relay/rpc_relay.hpp"
#include "relay_fixture.hpp"
#include "running_hub_fixture.hpp"

namespace {

using hub_test::rpc_body;
using lan_hub::Json;
using namespace std::chrono_literals;

class RelayHttpTest : public hub_test::RunningHubTest {
 protected:
  void SetUp() override {
    // The hub must be running before shared() can be given its peers and floor.
    start();
    lan_hub::set_hub_peers(shared()->relay, hub_test::test_peers(), hub_test::test_floor());
  }

  // The request runs on its own thread, so the test can play the page meanwhile. The strings and
  // body are moved into the task, which may outlive the caller's temporaries. The future's
  // destructor waits for the request to finish, even when a test ends early on a failed assertion.
  std::future<Json> post_async(std::string path, std::string device, Json body) {
    return std::async(std::launch::async, [this, path = std::move(path), device = std::move(device),
                                           body = std::move(body)] { return call(path, device, body); });
  }

  std::size_t queued() {
    auto hub = shared();
    return hub->relay.lock()->queue.size();
  }

  // Polls in real time. A failed ASSERT_LT returns only from this helper, so the calling test
  // records the failure and carries on.
  void await(auto done) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit);
      std::this_thread::sleep_for(2ms);
    }
  }
};

TEST_F(RelayHttpTest, ADevicesCallIsAnsweredByThePageThroughTheHub) {
  auto waiting = post_async("/v1/rpc", "tab-1", rpc_body("call-0001", 7, Json::array({"sku-1"})));
  // Without this wait, take_rpc_calls could run before the request has reached the queue.
  await([&] { return queued() == 1; });
  const lan_hub::HubStatus status = lan_hub::lan_hub_status(state_);
  EXPECT_EQ(status.peers, 3u);
  EXPECT_EQ(status.rpc_waiting, 1u);

  const auto calls = lan_hub::take_rpc_calls(shared()->relay);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].device, "tab-1");
  EXPECT_EQ(calls[0].args, Json::array({"sku-1"}));
  // rpc_waiting counts calls the page has yet to take, so it drops to zero here although the
  // device still waits for its answer.
  EXPECT_EQ(lan_hub::lan_hub_status(state_).rpc_waiting, 0u);
  // The page's "re" clashes on purpose with a key the hub sets itself.
  lan_hub::reply_rpc_call(shared()->relay, "call-0001", Json{{"price", 250}, {"re", "page's own"}});
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  const Json answer = waiting.get();
  EXPECT_EQ(answer["price"], 250);
  // The hub's own keys replace the page's.
  EXPECT_NE(answer["re"], "page's own");
  EXPECT_TRUE(answer["hub_time"].is_number_integer());

  // Another paired device presenting the same id learns nothing.
  const Json other = call("/v1/rpc", "tab-2", rpc_body("call-0001", 8));
  EXPECT_EQ(other["error"], "bad_request");
  EXPECT_EQ(other["ok"], false);
  EXPECT_FALSE(other.contains("price"));
  // The first device, asking again with the same id, still gets the stored price without the page
  // replying twice.
  EXPECT_EQ(call("/v1/rpc", "tab-1", rpc_body("call-0001", 7))["price"], 250);
  // "hh-1" is not among the paired devices. In the next call "tab-1" is paired, but for user 7, so
  // actor 8 is refused.
  EXPECT_EQ(call("/v1/rpc", "hh-1", rpc_body("call-0009", 7))["error"], "not_paired");
  EXPECT_EQ(call("/v1/rpc", "tab-1", rpc_body("call-0009", 8))["error"], "wrong_user");
}

TEST_F(RelayHttpTest, TheStopAnswersWaitingCallsAndWatchesAtOnce) {
  auto waiting_call = post_async("/v1/rpc", "tab-1", rpc_body("call-0001", 7));
  auto waiting_watch = post_async("/v1/watch", "kds-1", Json{{"since", 0}, {"wait", 20}});
  // Fetched before the stop, since the polling below needs it.
  const auto hub = shared();
  // A watch does not enter the call queue, so the count of running requests is what shows that it
  // has arrived too.
  await([&] { return queued() == 1 && hub->running_requests.load() == 2; });
  EXPECT_EQ(waiting_watch.wait_for(100ms), std::future_status::timeout);
  lan_hub::lan_hub_stop(state_);
  // Long before the call's 12 s and the watch's 20 s.
  const auto woken_by = std::chrono::steady_clock::now() + 5s;
  ASSERT_EQ(waiting_call.wait_until(woken_by), std::future_status::ready);
  ASSERT_EQ(waiting_watch.wait_until(woken_by), std::future_status::ready);
  const Json pending = waiting_call.get();
  EXPECT_EQ(pending["ok"], false);
  EXPECT_EQ(pending["pending"], true);
  // Revision 0 equals the watch's "since": the stop ended the wait without any change to the
  // floor.
  EXPECT_EQ(waiting_watch.get()["rev"], 0);
}

TEST_F(RelayHttpTest, AWatchWakesOnATouch) {
  auto waiting = post_async("/v1/watch", "kds-1", Json{{"since", 0}, {"wait", 20}});
  const auto hub = shared();
  await([&] { return hub->running_requests.load() == 1; });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  // The first touch moves the revision from 0 to 1, past the watch's "since", which is what lets
  // it answer before its 20 s are up.
  EXPECT_EQ(lan_hub::touch_floor(hub->relay), 1u);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get()["rev"], 1);
  // Nothing is newer than revision 1 and no wait is given, so the reply repeats the current
  // revision.
  EXPECT_EQ(call("/v1/watch", "kds-1", Json{{"since", 1}})["rev"], 1);
}

}  // namespace
