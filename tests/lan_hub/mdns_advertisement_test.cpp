/*
 * Checks how a hub's id, branch hash, addresses and port become an mDNS service record, and what
 * another machine on the network then sees of it. The name and record tests compare plain values
 * and need no network. The two live tests join two network namespaces, put a zeroconf peer on the
 * far side and are skipped without root. In them the peer must be browsing, or already hold the
 * name, before advertise_hub is called. Results arrive later, so the tests wait for peer events or
 * poll registered(), for up to ten seconds.
 */
#include "lan_hub/presence/mdns_advertisement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/netns.hpp"
#include "common/zeroconf_peer.hpp"

namespace lan_hub {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(HubInstanceName, TakesEightLettersAndDigitsOfTheHubId) {
  struct Case {
    const char* hub_id;
    const char* instance;
  };
  // Other characters are dropped before the cut to eight: "kitchen-main_01" gives "kitchenm". An
  // id with nothing usable falls back to "hub", the same name the id "hub" gets. The two UTF-8
  // bytes after the K are dropped too; that literal is split because the following "c" would
  // otherwise be read as part of the hex escape.
  for (const Case& c : {Case{"kitchen-main_01", "vureruru-kitchenm"}, Case{"AB-12", "vureruru-AB12"},
                        Case{"_-_-", "vureruru-hub"}, Case{"", "vureruru-hub"}, Case{"hub", "vureruru-hub"},
                        Case{"K\xc3\xbc"
                             "che2",
                             "vureruru-Kche2"},
                        Case{"a1b2c3d4e5", "vureruru-a1b2c3d4"}}) {
    EXPECT_EQ(hub_instance_name(c.hub_id), c.instance) << c.hub_id;
  }
}

TEST(HubServiceRecord, HoldsNamesAddressesPortAndTxt) {
  // The entry that is not an address is skipped without failing the record, and the others keep
  // their given order.
  const auto record = hub_service_record(
      {"kitchen-main_01", "0123456789abcdef", {"10.0.0.5", "not an address", "192.168.1.10"}, 47321});
  EXPECT_EQ(record.instance, "vureruru-kitchenm");
  EXPECT_EQ(record.type, "_vureruru._tcp.local.");
  EXPECT_EQ(record.host, "vureruru-kitchenm.local.");
  EXPECT_EQ(record.addresses,
            (std::vector{support::Ipv4::from_octets(10, 0, 0, 5), support::Ipv4::from_octets(192, 168, 1, 10)}));
  EXPECT_EQ(record.port, 47321);
  // The h entry carries the full hub id, which the instance name has cut short.
  EXPECT_EQ(record.txt, (std::vector<std::pair<std::string, std::string>>{
                            {"v", "1"}, {"b", "0123456789abcdef"}, {"h", "kitchen-main_01"}}));
  EXPECT_EQ(mdns::full_name(record.instance, record.type), "vureruru-kitchenm._vureruru._tcp.local.");
}

TEST(HubAdvertisement, NothingToAdvertiseWithoutAnAddress) {
  EXPECT_EQ(advertise_hub({"hub", "0123456789abcdef", {}, 47321}), nullptr);
}

TEST(HubAdvertisement, PeerSeesTheHubWhileItRunsAndItsGoodbyeAfter) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << testing_support::kNeedsRoot;
  auto netns = testing_support::NetnsPair::create({{"10.77.0.1/24", "192.168.40.7/24"}, {"10.77.0.2/24"}});
  ASSERT_TRUE(netns) << netns.error();
  testing_support::ZeroconfPeer peer((*netns)->far());
  peer.command({{"op", "browse"}, {"type", kHubServiceType}}, "browsing");

  // Listed in text order, because the peer's addresses are sorted before they are compared with
  // these.
  const std::vector<std::string> addresses{"10.77.0.1", "192.168.40.7"};
  auto advertisement = advertise_hub({"kitchen-main_01", "00112233aabbccdd", addresses, 41234});
  ASSERT_TRUE(advertisement);
  const std::string name = "vureruru-kitchenm._vureruru._tcp.local.";
  EXPECT_EQ(advertisement->full_name(), name);

  const auto added = peer.wait_for([&](const json& e) { return e["event"] == "added" && e["name"] == name; }, 10s);
  ASSERT_TRUE(added) << json(peer.events()).dump();
  EXPECT_EQ((*added)["server"], "vureruru-kitchenm.local.");
  EXPECT_EQ((*added)["port"], 41234);
  // The order of address records in an mDNS answer carries no meaning, so it is sorted away.
  auto seen = (*added)["addresses"].get<std::vector<std::string>>();
  std::ranges::sort(seen);
  EXPECT_EQ(seen, addresses);
  EXPECT_EQ((*added)["txt"], (json{{"v", "1"}, {"b", "00112233aabbccdd"}, {"h", "kitchen-main_01"}}));
  EXPECT_TRUE(advertisement->registered());

  // Withdrawn while the object still exists, so the peer's "removed" event comes from this call
  // and not from the destructor. registered() must be false as soon as it returns.
  advertisement->withdraw();
  EXPECT_FALSE(advertisement->registered());
  EXPECT_TRUE(peer.wait_for([&](const json& e) { return e["event"] == "removed" && e["name"] == name; }, 10s))
      << json(peer.events()).dump();
}

TEST(HubAdvertisement, NameHeldByAnotherMachineIsNotRegistered) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << testing_support::kNeedsRoot;
  auto netns = testing_support::NetnsPair::create({{"10.77.0.1/24"}, {"10.77.0.2/24"}});
  ASSERT_TRUE(netns) << netns.error();
  testing_support::ZeroconfPeer peer((*netns)->far());
  // The peer takes the instance name that the hub id "hub" leads to, but with its own host
  // address, so the hub's later claim conflicts with it.
  peer.command({{"op", "register"},
                {"services",
                 {{{"type", kHubServiceType},
                   {"name", "vureruru-hub"},
                   {"port", 47321},
                   {"server", "vureruru-hub.local."},
                   {"addresses", {"10.77.0.2"}},
                   {"txt", {{"v", "1"}, {"b", "00112233aabbccdd"}, {"h", "hub"}}}}}}},
               "registered");

  auto advertisement = advertise_hub({"hub", "00112233aabbccdd", {"10.77.0.1"}, 47321});
  ASSERT_TRUE(advertisement) << "the clash shows only after probing";
  // The loop ends on the clash or at the deadline, and the check after it tells which.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (advertisement->registered() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(advertisement->registered());
}

}  // namespace
}  // namespace lan_hub
