/*
 * Checks how a till finds the hubs of its branch over mDNS, first in pure functions and then on a
 * real link. The table tests cover the clamping of the time-out, the filter that turns a resolved
 * service into host, port and hub records, and the JSON text made of them. The network tests need
 * root: the fixture builds two joined network namespaces, a hub is announced in one, and a timed
 * discovery looks for it from the other. The deadline cases announce nothing, so the discovery has
 * to run out its whole wait.
 */
#include "lan_hub/presence/hub_discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "common/netns.hpp"
#include "common/zeroconf_peer.hpp"
#include "lan_hub/presence/mdns_advertisement.hpp"

namespace lan_hub {

// Declared in lan_hub and not in the unnamed namespace below, because gtest and std::vector find
// it only by argument-dependent lookup.
bool operator==(const DiscoveredHub& a, const DiscoveredHub& b) {
  return std::tie(a.host, a.port, a.hub) == std::tie(b.host, b.port, b.hub);
}
void PrintTo(const DiscoveredHub& hub, std::ostream* out) { *out << hub.host << ":" << hub.port << " " << hub.hub; }

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBranch = "00112233aabbccdd";

// The wait stays within 300 to 8000 ms, and 2500 ms is used when none is asked. UINT64_MAX would
// turn into -1 if it were made signed milliseconds before the clamp.
TEST(HubDiscoverTimeout, DefaultsAndClamps) {
  struct Case {
    std::optional<std::uint64_t> asked;
    std::chrono::milliseconds used;
  };
  for (const Case& c : {Case{std::nullopt, 2500ms}, Case{0, 300ms}, Case{299, 300ms}, Case{300, 300ms},
                        Case{1234, 1234ms}, Case{8000, 8000ms}, Case{60000, 8000ms}, Case{UINT64_MAX, 8000ms}}) {
    EXPECT_EQ(hub_discover_timeout(c.asked), c.used) << c.asked.value_or(0);
  }
}

// The service names are the same for each record, so results differ only through addresses, port
// and TXT properties.
mdns::ResolvedService hub_service(std::vector<support::Ipv4> addresses, std::uint16_t port,
                                  std::vector<mdns::TxtProperty> txt) {
  return {"x._vureruru._tcp.local.", "_vureruru._tcp.local.", std::move(addresses), port, std::move(txt)};
}

TEST(AddDiscoveredHub, KeepsTheBranchsPrivateAddressesOnce) {
  const auto a = support::Ipv4::from_octets(192, 168, 1, 9);
  const auto b = support::Ipv4::from_octets(10, 0, 0, 4);
  const auto shared = support::Ipv4::from_octets(172, 31, 255, 1);
  const auto public_address = support::Ipv4::from_octets(172, 32, 0, 1);
  const auto link_local = support::Ipv4::from_octets(169, 254, 3, 3);

  std::vector<DiscoveredHub> found;
  add_discovered_hub(
      found, hub_service({a, public_address, b, link_local, a}, 47321, {{"b", std::string(kBranch)}, {"h", "front"}}),
      kBranch);
  // This record and the next three add nothing: another branch, no branch, upper-case digits, a
  // leading space. The value has to match exactly.
  add_discovered_hub(found, hub_service({shared}, 1, {{"b", "ffffffffffffffff"}, {"h", "other"}}), kBranch);
  add_discovered_hub(found, hub_service({shared}, 2, {{"h", "nobranch"}}), kBranch);
  add_discovered_hub(found, hub_service({shared}, 3, {{"b", "00112233AABBCCDD"}}), kBranch);
  add_discovered_hub(found, hub_service({shared}, 4, {{"b", " 00112233aabbccdd"}}), kBranch);
  add_discovered_hub(found, hub_service({b, shared}, 5, {{"B", std::string(kBranch)}}), kBranch);
  add_discovered_hub(found, hub_service({shared}, 6, {{"b", std::string(kBranch)}, {"H", std::nullopt}}), kBranch);

  EXPECT_EQ(found, (std::vector<DiscoveredHub>{
                       {"192.168.1.9", 47321, "front"}, {"10.0.0.4", 47321, "front"}, {"172.31.255.1", 5, ""}}));
}

TEST(DiscoveredHubsJson, KeysInRecordOrder) {
  const DiscoveredHubs found{{{"192.168.1.9", 47321, "front"}, {"10.0.0.4", 0, ""}}};
  // Compared as text, since parsed objects would be equal whatever the order of their keys.
  EXPECT_EQ(found.to_json_text(),
            R"([{"host":"192.168.1.9","port":47321,"hub":"front"},{"host":"10.0.0.4","port":0,"hub":""}])");
}

class HubDiscoveryOnNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here keeps the test body from running, so the bodies use netns_
    // unchecked.
    if (!testing_support::running_as_root()) GTEST_SKIP() << testing_support::kNeedsRoot;
    auto pair = testing_support::NetnsPair::create({{"10.77.0.1/24"}, {"10.77.0.2/24"}});
    ASSERT_TRUE(pair) << pair.error();
    netns_ = std::move(*pair);
  }

  // How long a discovery with `timeout_ms` takes, and what it finds.
  static std::pair<std::vector<DiscoveredHub>, Clock::duration> timed_discover(
      std::optional<std::uint64_t> timeout_ms) {
    const auto start = Clock::now();
    auto found = lan_hub_discover(kBranch, timeout_ms);
    return {std::move(found.hubs), Clock::now() - start};
  }

  // A fixture member, so it outlives the peer or advertisement that a test body holds.
  std::unique_ptr<testing_support::NetnsPair> netns_;
};

json peer_hub(const std::string& name, std::uint16_t port, std::vector<std::string> addresses, json txt) {
  return {{"type", kHubServiceType},    {"name", name},           {"port", port},
          {"server", name + ".local."}, {"addresses", addresses}, {"txt", std::move(txt)}};
}

TEST_F(HubDiscoveryOnNetwork, FindsTheBranchsHubsAtEveryPrivateAddress) {
  testing_support::ZeroconfPeer peer(netns_->far());
  peer.command(
      {{"op", "register"},
       {"services",
        {peer_hub("vureruru-front", 47321, {"10.77.0.2", "192.168.5.5", "100.64.0.9"},
                  {{"v", "1"}, {"b", kBranch}, {"h", "front"}}),
         peer_hub("vureruru-other", 47322, {"10.77.0.3"}, {{"v", "1"}, {"b", "ffeeddccbbaa9988"}, {"h", "other"}}),
         peer_hub("vureruru-hub", 47323, {"172.20.0.4"}, {{"v", "1"}, {"b", kBranch}})}}},
      "registered");

  auto [found, took] = timed_discover(std::nullopt);
  std::ranges::sort(found, {}, &DiscoveredHub::host);
  EXPECT_EQ(found, (std::vector<DiscoveredHub>{
                       {"10.77.0.2", 47321, "front"}, {"172.20.0.4", 47323, ""}, {"192.168.5.5", 47321, "front"}}));
  // The default wait, not the longest: on a busy machine a discovery ends
  // later than its deadline, never sooner.
  EXPECT_GE(took, 2500ms);
  EXPECT_LT(took, 8000ms);
}

TEST_F(HubDiscoveryOnNetwork, FindsAHubAdvertisedByThisProgram) {
  auto advertisement = advertise_hub({"kitchen-main_01", std::string(kBranch), {"10.77.0.1"}, 41234});
  ASSERT_TRUE(advertisement);
  // Another till, in the far namespace, is the one that looks.
  std::vector<DiscoveredHub> found;
  // A thread has its own network namespace, so this one moves to the far side while the test's
  // thread stays. If the move fails, found stays empty and the comparison fails.
  std::thread far_till([&] {
    if (netns_->enter_far()) found = lan_hub_discover(kBranch, 2000).hubs;
  });
  // Joined before found is read, as the thread writes to it.
  far_till.join();
  EXPECT_EQ(found, (std::vector<DiscoveredHub>{{"10.77.0.1", 41234, "kitchen-main_01"}}));
}

// A time-out asked for, the wait it is clamped to, and the wait that the
// time-out not clamped (or the default) would give, which a discovery on a
// busy machine still ends well before.
struct Deadline {
  std::uint64_t asked;
  std::chrono::milliseconds expected;
  std::chrono::milliseconds unclamped;
};

class HubDiscoveryDeadline : public HubDiscoveryOnNetwork, public ::testing::WithParamInterface<Deadline> {};

TEST_P(HubDiscoveryDeadline, EndsAtTheClampedTimeout) {
  const Deadline deadline = GetParam();
  const auto [found, took] = timed_discover(deadline.asked);
  EXPECT_TRUE(found.empty());
  EXPECT_GE(took, deadline.expected);
  // Asked 0, the discovery must take from 300 ms to under 2500 ms, which rules out the default;
  // asked 60000, from 8000 ms to under 60000 ms.
  EXPECT_LT(took, deadline.unclamped);
}

INSTANTIATE_TEST_SUITE_P(Clamps, HubDiscoveryDeadline,
                         ::testing::Values(Deadline{0, 300ms, 2500ms}, Deadline{60000, 8000ms, 60000ms}));

}  // namespace
}  // namespace lan_hub
