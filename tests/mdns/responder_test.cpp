// The responder against python-zeroconf, each in a network namespace of the
// test's own, joined by a veth pair.
#include "mdns/responder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/netns.hpp"
#include "common/zeroconf_peer.hpp"

namespace mdns {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kType = "_orlentatest._tcp.local.";

// Gives each test a fresh responder on one end of the link and a zeroconf peer on the other.
class ResponderOnNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or failed assertion in SetUp keeps the test body from running, so the tests use the
    // members below without checking them.
    if (!testing_support::running_as_root()) GTEST_SKIP() << testing_support::kNeedsRoot;
    // The far end has two addresses, so that the peer can offer a service under both.
    auto pair = testing_support::NetnsPair::create({{"10.77.0.1/24"}, {"10.77.0.2/24", "10.77.0.3/24"}});
    ASSERT_TRUE(pair) << pair.error();
    netns_ = std::move(*pair);
    peer_.emplace(netns_->far());
    responder_ = Responder::create();
    ASSERT_TRUE(responder_);
  }

  // Waits for an event of the peer's browse about `name`.
  std::optional<json> peer_event(const std::string& event, const std::string& name) {
    // The empty defaults let events without these fields simply not match. After ten seconds the
    // result is empty.
    return peer_->wait_for([&](const json& e) { return e.value("event", "") == event && e.value("name", "") == name; },
                           10s);
  }

  // Members are destroyed in reverse order, so the responder and the peer go before the namespaces
  // they run in.
  std::unique_ptr<testing_support::NetnsPair> netns_;
  std::optional<testing_support::ZeroconfPeer> peer_;
  std::unique_ptr<Responder> responder_;
};

// The second address is not on the link, which shows that the given addresses are announced and
// not those of the interface. The TXT values cover an equals sign inside a value and an empty
// value.
ServiceRegistration till_service() {
  return ServiceRegistration{
      .instance = "Till One",
      .type = std::string(kType),
      .host = "orlenta-till-one.local.",
      .addresses = {support::Ipv4::from_octets(10, 77, 0, 1), support::Ipv4::from_octets(192, 168, 9, 1)},
      .port = 4711,
      .txt = {{"v", "1"}, {"path", "/x=y"}, {"empty", ""}}};
}

TEST_F(ResponderOnNetwork, PeerSeesRegisteredServiceAndItsGoodbye) {
  // The peer confirms that it is browsing before the service is registered, so it cannot miss the
  // announcement.
  peer_->command({{"op", "browse"}, {"type", kType}}, "browsing");
  ASSERT_TRUE(responder_->register_service(till_service()));
  const std::string name = "Till One." + std::string(kType);

  const auto added = peer_event("added", name);
  ASSERT_TRUE(added) << json(peer_->events()).dump();
  EXPECT_EQ((*added)["server"], "orlenta-till-one.local.");
  EXPECT_EQ((*added)["port"], 4711);
  auto addresses = (*added)["addresses"].get<std::vector<std::string>>();
  // The order of the addresses is not part of the check.
  std::ranges::sort(addresses);
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.77.0.1", "192.168.9.1"}));
  EXPECT_EQ((*added)["txt"], (json{{"v", "1"}, {"path", "/x=y"}, {"empty", ""}}));
  // The responder knows services by their escaped name, here Till\032One._orlentatest._tcp.local.,
  // while the peer reports the same name with a plain space.
  EXPECT_TRUE(responder_->is_registered(full_name("Till One", kType)));

  // The refusal leaves the first registration in place, as the unregister below succeeds.
  EXPECT_FALSE(responder_->register_service(till_service())) << "a second service under the same name";
  ASSERT_TRUE(responder_->unregister(full_name("Till One", kType)));
  EXPECT_FALSE(responder_->is_registered(full_name("Till One", kType)));
  EXPECT_TRUE(peer_event("removed", name)) << json(peer_->events()).dump();
  EXPECT_FALSE(responder_->unregister(full_name("Till One", kType)));
}

TEST_F(ResponderOnNetwork, ShutdownSaysGoodbyeForEveryService) {
  peer_->command({{"op", "browse"}, {"type", kType}}, "browsing");
  ASSERT_TRUE(responder_->register_service(till_service()));
  const std::string name = "Till One." + std::string(kType);
  // The peer must know the service first, or it would have nothing to report as removed.
  ASSERT_TRUE(peer_event("added", name));

  const auto before = Clock::now();
  responder_->shutdown();
  EXPECT_LT(Clock::now() - before, 1s) << "the shutdown waits for no answer";
  EXPECT_TRUE(peer_event("removed", name)) << json(peer_->events()).dump();
  // After the shutdown new work is refused, not queued.
  EXPECT_FALSE(responder_->register_service(till_service()));
  EXPECT_FALSE(responder_->browse(kType));
}

TEST_F(ResponderOnNetwork, BrowseHandsOutPeerServicesWithEveryAddress) {
  auto receiver = responder_->browse(kType);
  ASSERT_TRUE(receiver);
  peer_->command({{"op", "register"},
                  {"services",
                   {{{"type", kType},
                     {"name", "Front Desk"},
                     {"port", 9101},
                     {"server", "front-desk.local."},
                     {"addresses", {"10.77.0.2", "10.77.0.3"}},
                     {"txt", {{"B", "branch"}, {"flag", nullptr}}}}}}},
                 "registered");

  std::optional<ResolvedService> last;
  // One deadline covers all rounds, so repeated results cannot prolong the wait. A service may
  // come first with one address and again once the second is known, so the loop keeps the latest
  // until it has both.
  const auto deadline = Clock::now() + 10s;
  while (!last || last->addresses.size() < 2) {
    auto service = receiver->next_until(deadline);
    ASSERT_TRUE(service) << "no service with both addresses before the deadline";
    last = std::move(service);
  }
  EXPECT_EQ(last->full_name, "Front\\032Desk._orlentatest._tcp.local.");
  EXPECT_EQ(last->type, kType);
  EXPECT_EQ(last->port, 9101);
  auto addresses = last->addresses;
  std::ranges::sort(addresses);
  EXPECT_EQ(addresses,
            (std::vector{support::Ipv4::from_octets(10, 77, 0, 2), support::Ipv4::from_octets(10, 77, 0, 3)}));
  // Keys match in either case. The flag sent without a value reads as empty, while a key that was
  // not sent gives nothing.
  EXPECT_EQ(txt_value(last->txt, "b"), "branch");
  EXPECT_EQ(txt_value(last->txt, "FLAG"), "");
  EXPECT_EQ(txt_value(last->txt, "h"), std::nullopt);
}

TEST_F(ResponderOnNetwork, BrowseEndsAtItsDeadlineOrWhenStopped) {
  EXPECT_FALSE(responder_->browse("no-type"));
  auto receiver = responder_->browse(kType);
  ASSERT_TRUE(receiver);
  EXPECT_FALSE(responder_->browse(kType)) << "one browse per type";

  const auto start = Clock::now();
  // Running out of time gives nothing but leaves the browse open: closed() is what tells a timeout
  // from a stop.
  EXPECT_FALSE(receiver->next_until(start + 300ms));
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_FALSE(receiver->closed());

  EXPECT_TRUE(responder_->stop_browse(kType));
  EXPECT_TRUE(receiver->closed());
  const auto stopped = Clock::now();
  // A stopped browse returns at once, although its deadline is ten seconds away.
  EXPECT_FALSE(receiver->next_until(stopped + 10s));
  EXPECT_LT(Clock::now() - stopped, 1s);
  EXPECT_FALSE(responder_->stop_browse(kType));
}

}  // namespace
}  // namespace mdns
