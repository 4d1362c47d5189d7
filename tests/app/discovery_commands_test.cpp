// The two discovery commands as the page calls them: the headless driver
// runs inside a network namespace of the test (the whole process, so its
// runtime's threads too), python-zeroconf plays a hub and a printer in the
// other one. Argument errors are checked there as well, so that no mistake
// can send a browse or a sweep onto the machine's own network.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "common/netns.hpp"
#include "common/zeroconf_peer.hpp"
#include "run_program.hpp"
#include "temp_folder.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Sends two valid calls and four with bad arguments in one driver run, then matches the replies by
// id.
TEST(DiscoveryCommands, AnswerThroughTheDriver) {
  // The test needs root for its network namespaces, so without it the test is skipped and not
  // failed.
  if (!testing_support::running_as_root()) GTEST_SKIP() << testing_support::kNeedsRoot;
  // The far side gets two addresses, so the hub and the printer answer from different hosts and a
  // mix-up shows in the replies.
  auto netns = testing_support::NetnsPair::create({{"10.77.0.1/24"}, {"10.77.0.2/24", "10.77.0.3/24"}});
  ASSERT_TRUE(netns) << netns.error();
  testing_support::ZeroconfPeer peer((*netns)->far());
  // The hub's `b` entry holds the same value as the `branch_hash` sent in call 2. The printer has
  // no TXT entries at all and must still be found.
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
  // Calls 3 to 6 are wrong in one way each: a string as the timeout, a negative one, a missing
  // `branch_hash`, and a fractional timeout.
  for (const json& call : {
           json{{"id", 1}, {"cmd", "discover_network_printers"}, {"args", {{"timeout_ms", 1500}}}},
           json{{"id", 2}, {"cmd", "lan_hub_discover"}, {"args", {{"branch_hash", "00112233aabbccdd"}, {"timeout_ms", 1500}}}},
           json{{"id", 3}, {"cmd", "discover_network_printers"}, {"args", {{"timeout_ms", "3000"}}}},
           json{{"id", 4}, {"cmd", "discover_network_printers"}, {"args", {{"timeout_ms", -1}}}},
           json{{"id", 5}, {"cmd", "lan_hub_discover"}, {"args", json::object()}},
           json{{"id", 6}, {"cmd", "lan_hub_discover"}, {"args", {{"branch_hash", "00112233aabbccdd"}, {"timeout_ms", 1.5}}}},
       }) {
    input += call.dump() + "\n";
  }
  testing_support::TempFolder data;
  const auto run = testing_support::run_program({"/usr/sbin/ip", "netns", "exec", (*netns)->near(), ORLENTA_HEADLESS},
                                                {"XDG_DATA_HOME=" + data.path().string()}, input);
  ASSERT_EQ(run.wait_status, 0) << run.err;

  // ordered_json keeps the keys as the driver wrote them, so the dump() comparisons below also
  // check key order.
  std::map<int, ordered_json> replies;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    auto reply = ordered_json::parse(line);
    if (!reply.contains("id")) continue;  // an event
    // The id is copied out first, because the next line moves the reply away.
    const int id = reply["id"].get<int>();
    replies[id] = std::move(reply);
  }
  // Stops here unless all six ids answered; operator[] below would otherwise insert empty entries
  // for the missing ones.
  ASSERT_EQ(replies.size(), 6u) << run.out;
  EXPECT_EQ(replies[1].dump(),
            R"({"id":1,"ok":true,"value":[{"host":"10.77.0.3","port":9101,"name":"Kitchen Printer","source":"mdns","raw":true}]})");
  EXPECT_EQ(replies[2].dump(), R"({"id":2,"ok":true,"value":[{"host":"10.77.0.2","port":47321,"hub":"front"}]})");
  for (int id : {3, 4, 5, 6}) {
    // The fallback is true, so a reply without an "ok" key fails as well.
    EXPECT_EQ(replies[id].value("ok", true), false) << replies[id].dump();
    EXPECT_TRUE(replies[id].contains("error")) << replies[id].dump();
  }
  // Of the four errors, this is the one whose full wording is fixed; the others need only be
  // present.
  EXPECT_EQ(replies[5].value("error", ""),
            "invalid args `branch_hash` for command `lan_hub_discover`: command lan_hub_discover missing required key "
            "branch_hash");
}

}  // namespace
