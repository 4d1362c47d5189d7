// Printer discovery in a network namespace of the test's own: printers are
// played by python-zeroconf and plain listeners in the far namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/netns.hpp"
#include "common/zeroconf_peer.hpp"
#include "discovery/discover.hpp"
#include "discovery/sweep.hpp"
#include "mdns/responder.hpp"
#include "printer_print.hpp"

namespace discovery {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class DiscoveryOnNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once and the test body does not run, so the empty members are
    // not touched.
    if (!testing_support::running_as_root()) GTEST_SKIP() << testing_support::kNeedsRoot;
    auto pair = testing_support::NetnsPair::create(
        {{"10.77.0.1/24"}, {"10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24", "10.77.0.5/24"}});
    ASSERT_TRUE(pair) << pair.error();
    netns_ = std::move(*pair);
    peer_.emplace(netns_->far());
  }

  // Declared before the peer, so the peer is destroyed first, while the namespaces still exist.
  std::unique_ptr<testing_support::NetnsPair> netns_;
  std::optional<testing_support::ZeroconfPeer> peer_;
};

// The server name is built from the address, for example "printer-10.77.0.2.local.", so services
// at different addresses do not share a host name.
json printer_service(const char* type, const char* name, std::uint16_t port, const char* address) {
  return {{"type", type},           {"name", name},
          {"port", port},           {"server", std::string("printer-") + address + ".local."},
          {"addresses", {address}}, {"txt", json::object()}};
}

TEST_F(DiscoveryOnNetwork, FindsPrintersBySweepAndByBrowse) {
  peer_->command({{"op", "listen"}, {"host", "10.77.0.2"}, {"port", 9100}}, "listening");
  peer_->command({{"op", "listen"}, {"host", "10.77.0.4"}, {"port", 9100}}, "listening");
  peer_->command({{"op", "register"},
                  {"services",
                   {printer_service("_ipp._tcp.local.", "Front Desk", 631, "10.77.0.2"),
                    printer_service("_printer._tcp.local.", " Back\\032Office ", 515, "10.77.0.5")}}},
                 "registered");
  // python-zeroconf cannot put a "." into an instance label, so a responder
  // of ours in the far namespace announces the printer named "A.B".
  std::unique_ptr<mdns::Responder> far_responder;
  // Entering a network namespace changes the calling thread alone, so a short-lived thread does it
  // and the test stays on the near side. The responder's sockets keep the namespace they were
  // opened in after that thread ends. If entering fails, the pointer stays null and the assertion
  // below stops the test.
  std::thread([&] {
    if (netns_->enter_far()) far_responder = mdns::Responder::create();
  }).join();
  ASSERT_TRUE(far_responder);
  ASSERT_TRUE(far_responder->register_service({.instance = "A.B",
                                               .type = "_pdl-datastream._tcp.local.",
                                               .host = "printer-ab.local.",
                                               .addresses = {support::Ipv4::from_octets(10, 77, 0, 3)},
                                               .port = 9101,
                                               .txt = {}}));

  const auto start = Clock::now();
  const auto printers = discover_network_printers_blocking(discovery_budget(std::nullopt));
  const auto took = Clock::now() - start;

  // Host .2 is both swept and announced, .4 only listens, and .3 is announced as a raw service, so
  // its port 9101 is kept. Host .5 is announced on 515 by another service, so it gets port 9100
  // and is not marked raw. Its name loses the outer blanks, but the backslash and digits are
  // literal characters of the label and stay.
  EXPECT_EQ(printers, (std::vector<DiscoveredPrinter>{
                          {"10.77.0.2", 9100, "Front Desk", "scan+mdns", true},
                          {"10.77.0.3", 9101, "A.B", "mdns", true},
                          {"10.77.0.4", 9100, std::nullopt, "scan", true},
                          {"10.77.0.5", 9100, "Back\\032Office", "mdns", false},
                      }));
  // The search uses its full default budget of 3000 ms even when printers answer early; the
  // further second is slack.
  EXPECT_GE(took, 3000ms);
  EXPECT_LT(took, 4000ms);
}

// A request for 100 ms is raised to 500 ms, and no printer is played, so the list is empty.
TEST_F(DiscoveryOnNetwork, EndsWithTheSmallestBudget) {
  const auto start = Clock::now();
  const auto printers = discover_network_printers_blocking(discovery_budget(100));
  const auto took = Clock::now() - start;
  EXPECT_TRUE(printers.empty());
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 1500ms);
}

TEST_F(DiscoveryOnNetwork, SweepLeavesHostsUntriedAtTheDeadline) {
  peer_->command({{"op", "listen"}, {"host", "10.77.0.2"}, {"port", 9100}}, "listening");
  const std::vector hosts{support::Ipv4::from_octets(10, 77, 0, 2)};
  EXPECT_EQ(sweep_port(hosts, Clock::now() + 2s, kRawPrintPort), hosts);
  // The deadline has already passed when the sweep begins, so the listening host found by the call
  // above is not tried.
  EXPECT_TRUE(sweep_port(hosts, Clock::now(), kRawPrintPort).empty());
}

}  // namespace
}  // namespace discovery
