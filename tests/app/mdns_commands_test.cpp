// The commands that use multicast DNS as the page calls them: the headless
// driver runs inside a network namespace of the test (the whole process, so
// its runtime's threads too), python-zeroconf plays hubs and printers in the
// other one. Argument errors are checked there as well, so that no mistake
// can send a browse or a sweep onto the machine's own network.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <sstream>

#include "common/json_lines_process.hpp"
#include "common/netns.hpp"
#include "common/zeroconf_peer.hpp"
#include "run_program.hpp"
#include "support/tcp_connect.hpp"
#include "temp_folder.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(DiscoveryCommands, AnswerThroughTheDriver) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << testing_support::kNeedsRoot;
  // The far side has two addresses, one for the hub and one for the printer, so each reply shows
  // that its host came from the right record.
  auto netns = testing_support::NetnsPair::create({{"10.77.0.1/24"}, {"10.77.0.2/24", "10.77.0.3/24"}});
  ASSERT_TRUE(netns) << netns.error();
  testing_support::ZeroconfPeer peer((*netns)->far());
  // Both services are registered before the driver starts, because the calls below allow just 1500
  // ms for discovery.
  peer.command({{"op", "register"},
                {"services",
                 {{{"type", "_vureruru._tcp.local."},
                   {"name", "vureruru-front"},
                   {"port", 47321},
                   {"server", "vureruru-front.local."},
                   {"addresses", {"10.77.0.2"}},
                   {"txt", {{"v", "1"}, {"b", "00112233aabbccdd"}, {"h", "front"}}}},
                  {{"type", "_pdl-datastream._tcp.local."},
                   {"name", "Kitchen Printer"},
                   {"port", 9101},
                   {"server", "kitchen-printer.local."},
                   {"addresses", {"10.77.0.3"}},
                   {"txt", json::object()}}}}},
               "registered");

  std::string input;
  // Calls 1 and 2 should find something. The other four are refused for their arguments: a timeout
  // as text, a negative one, a missing branch_hash and a fractional timeout.
  for (const json& call : {
           json{{"id", 1}, {"cmd", "discover_network_printers"}, {"args", {{"timeout_ms", 1500}}}},
           json{{"id", 2},
                {"cmd", "lan_hub_discover"},
                {"args", {{"branch_hash", "00112233aabbccdd"}, {"timeout_ms", 1500}}}},
           json{{"id", 3}, {"cmd", "discover_network_printers"}, {"args", {{"timeout_ms", "3000"}}}},
           json{{"id", 4}, {"cmd", "discover_network_printers"}, {"args", {{"timeout_ms", -1}}}},
           json{{"id", 5}, {"cmd", "lan_hub_discover"}, {"args", json::object()}},
           json{{"id", 6},
                {"cmd", "lan_hub_discover"},
                {"args", {{"branch_hash", "00112233aabbccdd"}, {"timeout_ms", 1.5}}}},
       }) {
    // dump() without an indent writes no line breaks, so each call stays on one line of the
    // driver's input.
    input += call.dump() + "\n";
  }
  // Gives the driver a data folder of its own, so the run does not touch the data of the user who
  // starts the tests.
  testing_support::TempFolder data;
  const auto run = testing_support::run_program({"/usr/sbin/ip", "netns", "exec", (*netns)->near(), ORLENTA_HEADLESS},
                                                {"XDG_DATA_HOME=" + data.path().string()}, input);
  ASSERT_EQ(run.wait_status, 0) << run.err;

  // ordered_json keeps the keys as the driver wrote them, which the text comparisons below need;
  // plain json would sort them. The map lets replies arrive in whatever order they finish.
  std::map<int, ordered_json> replies;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    auto reply = ordered_json::parse(line);
    if (!reply.contains("id")) continue;  // an event
    // Read before the reply is moved into the map.
    const int id = reply["id"].get<int>();
    replies[id] = std::move(reply);
  }
  ASSERT_EQ(replies.size(), 6u) << run.out;
  EXPECT_EQ(
      replies[1].dump(),
      R"({"id":1,"ok":true,"value":[{"host":"10.77.0.3","port":9101,"name":"Kitchen Printer","source":"mdns","raw":true}]})");
  // hub is the h value of the TXT record, front, and not the service's name vureruru-front. The b
  // value equals the branch_hash that was asked for.
  EXPECT_EQ(replies[2].dump(), R"({"id":2,"ok":true,"value":[{"host":"10.77.0.2","port":47321,"hub":"front"}]})");
  for (int id : {3, 4, 5, 6}) {
    // The default is true, so a reply without ok fails this check and does not pass for a refusal.
    EXPECT_EQ(replies[id].value("ok", true), false) << replies[id].dump();
    EXPECT_TRUE(replies[id].contains("error")) << replies[id].dump();
  }
  EXPECT_EQ(replies[5].value("error", ""),
            "invalid args `branch_hash` for command `lan_hub_discover`: command lan_hub_discover missing required key "
            "branch_hash");
}

// The hub started by the page stands on the network with the port it actually
// listens on (the page asked for 0), until the page stops it.
TEST(HubCommands, AStartedHubIsAdvertisedUntilItStops) {
  using namespace std::chrono_literals;
  if (!testing_support::running_as_root()) GTEST_SKIP() << testing_support::kNeedsRoot;
  auto netns = testing_support::NetnsPair::create({{"10.77.0.1/24"}, {"10.77.0.2/24"}});
  ASSERT_TRUE(netns) << netns.error();
  testing_support::ZeroconfPeer peer((*netns)->far());
  // Browsing begins before the hub starts, so the peer can report both its arrival and its
  // removal.
  peer.command({{"op", "browse"}, {"type", "_vureruru._tcp.local."}}, "browsing");

  testing_support::TempFolder data;
  // Unlike a single run with prepared input, this process stays up between calls, as the hub has
  // to live while the peer looks for it.
  testing_support::JsonLinesProcess driver(
      {"ip", "netns", "exec", (*netns)->near(), "env", "XDG_DATA_HOME=" + data.path().string(), ORLENTA_HEADLESS});
  // Lines with another id, or none (read as 0), are passed over, so an event is not taken for the
  // reply; the ids used here start at 1. It throws because a fatal ASSERT cannot return from a
  // lambda that yields a value.
  const auto call = [&driver](int id, const char* command, json args) {
    driver.send({{"id", id}, {"cmd", command}, {"args", std::move(args)}});
    auto reply = driver.wait_for([id](const json& line) { return line.value("id", 0) == id; }, 20s);
    if (!reply) throw std::runtime_error(std::string(command) + " was not answered");
    return *reply;
  };

  const json started = call(1, "lan_hub_start",
                            {{"key_b64", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
                             {"shop", "Cafe"},
                             {"branch", "Main"},
                             {"hub_id", "kitchen-main_01"},
                             {"port", 0}});
  ASSERT_EQ(started.value("ok", false), true) << started.dump();
  // The reply repeats the port that was asked for. The real one is learned from the advertisement
  // below.
  EXPECT_EQ(started["value"]["port"], 0);
  EXPECT_EQ(started["value"]["addresses"], json::array({"10.77.0.1"}));
  EXPECT_EQ(started["value"]["mdns"], true);
  // Taken from the reply, to be compared with the b value that the peer sees.
  const std::string branch_hash = started["value"]["branch_hash"];

  // The advertised name carries just the first eight characters of the hub id without its hyphen:
  // kitchen-main_01 gives kitchenm. The full id is in the h value.
  const std::string name = "vureruru-kitchenm._vureruru._tcp.local.";
  const auto added = peer.wait_for([&](const json& e) { return e["event"] == "added" && e["name"] == name; }, 10s);
  ASSERT_TRUE(added) << json(peer.events()).dump();
  EXPECT_EQ((*added)["server"], "vureruru-kitchenm.local.");
  EXPECT_EQ((*added)["addresses"], json::array({"10.77.0.1"}));
  EXPECT_EQ((*added)["txt"], (json{{"v", "1"}, {"b", branch_hash}, {"h", "kitchen-main_01"}}));
  const int port = (*added)["port"];
  ASSERT_NE(port, 0);
  sockaddr_in hub{};
  hub.sin_family = AF_INET;
  hub.sin_port = htons(static_cast<std::uint16_t>(port));
  // Read by bytes, 0A is 10, 4D is 77, then 0 and 1; htonl puts them into network order.
  hub.sin_addr.s_addr = htonl(0x0A4D0001);  // 10.77.0.1
  EXPECT_TRUE(support::tcp_connect(reinterpret_cast<const sockaddr*>(&hub), sizeof hub, 2s))
      << "the advertised port is the one the hub listens on";

  EXPECT_EQ(call(2, "lan_hub_status", json::object())["value"]["mdns"], true);
  EXPECT_EQ(call(3, "lan_hub_stop", json::object())["value"], nullptr);
  // The peer's own removed event shows that the withdrawal reached the network, which the hub's
  // status alone could not prove.
  EXPECT_TRUE(peer.wait_for([&](const json& e) { return e["event"] == "removed" && e["name"] == name; }, 10s))
      << json(peer.events()).dump();
  EXPECT_EQ(call(4, "lan_hub_status", json::object())["value"]["mdns"], false);
}

}  // namespace
