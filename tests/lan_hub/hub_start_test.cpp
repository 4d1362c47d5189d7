// Starting and stopping the hub as the page does: the checks of the
// settings, the branch hash, identical and different restarts, a taken
// port, the board kept across restarts, and the advertisement seam.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "running_hub_fixture.hpp"

namespace {

using lan_hub::Json;

// A loopback port that some other program listens on.
class PortBlocker {
 public:
  // Binds to port 0, as the address is zeroed, so the system picks a free port, and getsockname
  // then reads which one. The socket must also listen, not merely exist, to stand for another
  // running program.
  PortBlocker() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot hold a port");
    }
    // The system gives the port in network byte order; port() hands it out as an ordinary number.
    port_ = ntohs(address.sin_port);
  }
  ~PortBlocker() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// A port free at the moment of the call.
std::uint16_t free_port() { return PortBlocker().port(); }

// Unlike the fixture of the service tests, this one starts nothing by itself. Each test first sets
// args_ and env_ and then calls start() or lan_hub::start_hub, because the start is what is being
// tested.
class HubStartTest : public hub_test::RunningHubTest {};

TEST_F(HubStartTest, TheSettingsAreCheckedInOrderAndAnUnacceptableHubIdFallsBack) {
  const std::string key = hub_test::test_key_b64();
  struct Case {
    const char* what;
    std::string key;
    std::string shop;
    std::string branch;
    std::optional<std::string> hub_id;
    std::string outcome;  // the error, or the hub id of the started hub
  };
  const std::string not_base64 = "The LAN key is not base64.";
  const std::string not_32 = "The LAN key must be 32 bytes.";
  const std::string required = "Shop and branch are required.";
  // Blanks are cut around the key but not tolerated inside it. An empty key decodes to no bytes,
  // so it fails on its length and not on base64. Shop and branch are measured in bytes before
  // trimming: 63 letters and two blanks make 65 and are refused, while a single blank is long
  // enough. A hub id is not trimmed: " kds " falls back to "hub" instead of becoming "kds".
  const std::vector<Case> cases{
      {"blanks and a line break around the key", " \t" + key + "\n", "Cafe", "Main", std::nullopt, "hub"},
      {"no padding", key.substr(0, key.size() - 1), "Cafe", "Main", std::nullopt, not_base64},
      {"not base64", "!!!!", "Cafe", "Main", std::nullopt, not_base64},
      {"a blank inside", key.substr(0, 8) + " " + key.substr(8), "Cafe", "Main", std::nullopt, not_base64},
      {"31 bytes", support::base64_encode(std::string(31, 'k')), "Cafe", "Main", std::nullopt, not_32},
      {"33 bytes", support::base64_encode(std::string(33, 'k')), "Cafe", "Main", std::nullopt, not_32},
      {"empty key", "", "Cafe", "Main", std::nullopt, not_32},
      {"bad key and empty shop", "!!!!", "", "Main", std::nullopt, not_base64},
      {"empty shop", key, "", "Main", std::nullopt, required},
      {"empty branch", key, "Cafe", "", std::nullopt, required},
      {"65 bytes before trimming", key, std::string(63, 's') + "  ", "Main", std::nullopt, required},
      {"branch of 65", key, "Cafe", std::string(65, 'b'), std::nullopt, required},
      {"64 bytes", key, std::string(64, 's'), std::string(64, 'b'), std::nullopt, "hub"},
      {"a shop of one blank", key, " ", "Main", std::nullopt, "hub"},
      {"hub id with a blank", key, "Cafe", "Main", "kitchen 2", "hub"},
      {"empty hub id", key, "Cafe", "Main", "", "hub"},
      {"hub id of 65", key, "Cafe", "Main", std::string(65, 'h'), "hub"},
      {"hub id with blanks around", key, "Cafe", "Main", " kds ", "hub"},
      {"good hub id", key, "Cafe", "Main", "Kitchen_2-b", "Kitchen_2-b"},
  };
  for (const Case& c : cases) {
    args_.key_b64 = c.key;
    args_.shop = c.shop;
    args_.branch = c.branch;
    args_.hub_id = c.hub_id;
    auto status = lan_hub::start_hub(state_, args_, env_);
    if (status) {
      EXPECT_EQ(status->hub_id, c.outcome) << c.what;
      EXPECT_TRUE(status->running) << c.what;
    } else {
      EXPECT_EQ(status.error(), c.outcome) << c.what;
    }
    // Stops the hub of an accepted case, so that each row starts from nothing. After a refused row
    // there is no hub, and the call does nothing.
    lan_hub::lan_hub_stop(state_);
  }
}

TEST_F(HubStartTest, ARefusedStartLeavesTheRunningHubAlone) {
  start();
  const auto before = lan_hub::lan_hub_status(state_);
  // An empty shop fails in the check of the settings, which comes before the old hub is stopped.
  // Failures after that point, such as a taken port or a missing data folder, leave no hub at all.
  args_.shop = "";
  EXPECT_FALSE(lan_hub::start_hub(state_, args_, env_));
  const auto after = lan_hub::lan_hub_status(state_);
  EXPECT_TRUE(after.running);
  // The same start time shows that this is still the first hub and not one started again with the
  // old settings.
  EXPECT_EQ(after.started_at, before.started_at);
  EXPECT_EQ(hub_test::exchange(port_, "GET", "/v1/ping").status, 200);
}

TEST(BranchHashTest, TheShopIsTrimmedAndFullyLowerCasedAndTheBranchOnlyTrimmed) {
  // Expected values from an independent SHA-256 of "morva-hub|shop|branch".
  EXPECT_EQ(lan_hub::branch_hash("Corner Cafe", "Main"), "a567d16b6ff734f5");
  EXPECT_EQ(lan_hub::branch_hash("CORNER CAFE ", "Main"), "a567d16b6ff734f5");
  EXPECT_EQ(lan_hub::branch_hash("\u00C4PFEL \u039F\u0394\u039F\u03A3", "Main"), "e6b05b41e04db3b2");
  EXPECT_EQ(lan_hub::branch_hash("\u00E4pfel \u03BF\u03B4\u03BF\u03C2", " Main\n"), "e6b05b41e04db3b2");
  // A shop of one blank is accepted at the start and trimmed to nothing here, so the hash is made
  // with an empty shop.
  EXPECT_EQ(lan_hub::branch_hash(" ", "B"), "37341f8d252fd09c");
  // "main" and "Main" are different branches: the case of the branch counts, that of the shop does
  // not.
  EXPECT_EQ(lan_hub::branch_hash("Cafe", "main"), "443d82958d5e6c22");
  EXPECT_EQ(lan_hub::branch_hash("Cafe", "Main"), "7ece45acec386980");
}

TEST_F(HubStartTest, WithoutAPortTheHubListensOn47321) {
  // An absent port means the default; port 0 is something else and asks for any free port.
  args_.port.reset();
  auto status = lan_hub::start_hub(state_, args_, env_);
  if (status) {
    EXPECT_EQ(status->port, 47321);
    EXPECT_EQ(lan_hub::hub_bound_port(state_), 47321);
  } else {
    // Something else on this machine holds the port: the sentence still names it.
    EXPECT_EQ(status.error().rfind("Could not listen on port 47321: ", 0), 0u) << status.error();
  }
}

TEST_F(HubStartTest, PortZeroIsReportedAsAskedAndListensOnAFreePort) {
  start();
  const auto status = lan_hub::lan_hub_status(state_);
  // The status repeats the port that was asked for, while port_ holds the one really bound.
  // Clients must use the bound one.
  EXPECT_EQ(status.port, 0);
  EXPECT_NE(port_, 0);
  EXPECT_EQ(hub_test::exchange(port_, "GET", "/v1/ping").status, 200);
}

TEST_F(HubStartTest, AnIdenticalStartKeepsTheHubItsCountersAndItsStartTime) {
  start();
  ASSERT_EQ(hub_test::exchange(port_, "GET", "/v1/ping").status, 200);
  const auto first = lan_hub::lan_hub_status(state_);
  // Other texts, the same key bytes, hash, port and id.
  args_.key_b64 = "  " + args_.key_b64 + "\r\n";
  args_.shop = "CORNER CAFE";
  auto again = lan_hub::start_hub(state_, args_, env_);
  ASSERT_TRUE(again) << again.error();
  // The start compares what the settings come to, not their text: the key decodes to the same
  // bytes and the shop gives the same hash, so the running hub stays.
  EXPECT_EQ(again->started_at, first.started_at);
  // The ping sent before the second start is still counted; a new hub would begin at 0.
  EXPECT_EQ(again->requests, 1u);
  EXPECT_EQ(lan_hub::hub_bound_port(state_), port_);
  EXPECT_EQ(hub_test::exchange(port_, "GET", "/v1/ping").status, 200);
}

TEST_F(HubStartTest, ANewPortStopsTheOldHubAndTheNewOneKeepsTheBoard) {
  start();
  fire("T1");
  const auto old_status = lan_hub::lan_hub_status(state_);
  const std::uint16_t old_port = port_;
  // Taken before the restart, so that the stop flag of the old hub can still be read once state_
  // holds the new one.
  const auto old_shared = shared();

  // The port is released again before the hub binds it, so another program could in principle take
  // it in between.
  args_.port = free_port();
  auto status = lan_hub::start_hub(state_, args_, env_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->port, *args_.port);
  // Epoch, sequence and tickets belong to the saved board and pass to the new hub. The request
  // counter belongs to the hub itself and starts again at 0.
  EXPECT_EQ(status->epoch, old_status.epoch);
  EXPECT_EQ(status->seq, 1u);
  EXPECT_EQ(status->tickets, 1u);
  EXPECT_EQ(status->requests, 0u);
  EXPECT_TRUE(old_shared->stop.load());
  // Nothing listens on the old port any more, so opening a connection already throws.
  EXPECT_THROW(hub_test::HttpConnection{old_port}, std::runtime_error);
  EXPECT_EQ(hub_test::exchange(*args_.port, "GET", "/v1/ping").status, 200);
}

TEST_F(HubStartTest, ATakenPortGivesTheSentenceAndNoHubRunsAfterwards) {
  start();
  PortBlocker blocker;
  args_.port = blocker.port();
  auto status = lan_hub::start_hub(state_, args_, env_);
  ASSERT_FALSE(status);
  // The part after the colon is the system's own text for a port in use.
  EXPECT_EQ(status.error(), "Could not listen on port " + std::to_string(blocker.port()) + ": Address already in use");
  // The old hub was stopped before the new port was tried, so it does not come back when that
  // fails.
  EXPECT_FALSE(lan_hub::lan_hub_status(state_).running);
  EXPECT_FALSE(lan_hub::hub_bound_port(state_));
}

TEST_F(HubStartTest, StopThenStartKeepsEveryTicket) {
  start();
  for (const char* cid : {"T1", "T2", "T3"}) fire(cid);
  ASSERT_TRUE(call("/v1/bump", "tab-1", Json{{"ticket", "T2"}, {"action", "served"}}).is_object());
  const auto before = lan_hub::lan_hub_status(state_);
  lan_hub::lan_hub_stop(state_);
  EXPECT_FALSE(lan_hub::lan_hub_status(state_).running);
  // The board is on disk once the hub has stopped; the next start reads it from there.
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "lan-hub" / "state.json"));

  start();
  const auto after = lan_hub::lan_hub_status(state_);
  EXPECT_EQ(after.epoch, before.epoch);
  // Three tickets and one bump: each change raises the sequence by one, and the count goes on
  // after the restart.
  EXPECT_EQ(after.seq, 4u);
  EXPECT_EQ(after.tickets, 3u);
  EXPECT_EQ(after.error, std::nullopt);
  const Json feed = call("/v1/feed", "tab-1", Json{{"since", 0}});
  ASSERT_EQ(feed["tickets"].size(), 3u);
  // Only T2 was served, yet it comes last although T3 was fired after it. The feed lists tickets
  // by their latest change: T1 has 1, T3 has 3 and T2 has 4.
  EXPECT_EQ(feed["tickets"][2]["items"][0]["status"], "served");
}

TEST_F(HubStartTest, StoppingWithoutAHubDoesNothing) {
  lan_hub::lan_hub_stop(state_);
  EXPECT_FALSE(lan_hub::lan_hub_status(state_).running);
}

TEST_F(HubStartTest, WithoutADataFolderNoHubRunsAndTheOldOneIsGone) {
  start();
  env_.data_folder = []() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(std::string("unknown path"));
  };
  // The new id makes this start a different one. With identical settings the running hub would
  // simply be kept, whatever the data folder answers.
  args_.hub_id = "other";
  auto status = lan_hub::start_hub(state_, args_, env_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "unknown path");
  EXPECT_FALSE(lan_hub::lan_hub_status(state_).running);
}

// Records what the hub advertised and how often it was withdrawn.
struct AdvertLog {
  std::vector<lan_hub::HubAdvertised> advertised;
  int withdrawn = 0;
  bool name_taken = false;  // probing found the name held by another machine
};

// Stands in for the real advertisement and writes to the log of the test. It holds a reference, so
// the test can read the log after the hub has let go of the advertisement, and the log must
// outlive it.
class FakeAdvertisement : public lan_hub::HubAdvertisement {
 public:
  explicit FakeAdvertisement(AdvertLog& log) : log_(log) {}
  void withdraw() override { ++log_.withdrawn; }
  bool registered() const override { return !log_.name_taken; }

 private:
  AdvertLog& log_;
};

TEST_F(HubStartTest, TheHubIsAdvertisedWithTheBoundPortAndWithdrawnOnStop) {
  AdvertLog log;
  env_.find_addresses = [] { return std::vector<std::string>{"10.0.0.7", "192.168.1.10"}; };
  env_.advertise = [&log](const lan_hub::HubAdvertised& advert) -> std::unique_ptr<lan_hub::HubAdvertisement> {
    log.advertised.push_back(advert);
    return std::make_unique<FakeAdvertisement>(log);
  };
  args_.hub_id = "kitchen-main_01";
  start();
  const auto status = lan_hub::lan_hub_status(state_);
  EXPECT_TRUE(status.mdns);
  EXPECT_EQ(status.addresses, (std::vector<std::string>{"10.0.0.7", "192.168.1.10"}));
  ASSERT_EQ(log.advertised.size(), 1u);
  // The start asked for port 0, so the advertisement has to carry the port that was bound, or no
  // client could connect.
  EXPECT_EQ(log.advertised[0].port, port_);
  EXPECT_EQ(log.advertised[0].hub_id, "kitchen-main_01");
  EXPECT_EQ(log.advertised[0].branch_hash, status.branch_hash);
  EXPECT_EQ(log.advertised[0].addresses, status.addresses);
  log.name_taken = true;
  // The status asks registered() at each call: the loss of the name shows at once, without a
  // restart.
  EXPECT_FALSE(lan_hub::lan_hub_status(state_).mdns) << "a service whose name another machine holds is not up";
  lan_hub::lan_hub_stop(state_);
  EXPECT_EQ(log.withdrawn, 1);
}

TEST_F(HubStartTest, AFailedOrMissingAdvertisementLeavesTheHubRunningUnadvertised) {
  int asked = 0;
  env_.advertise = [&asked](const lan_hub::HubAdvertised&) -> std::unique_ptr<lan_hub::HubAdvertisement> {
    ++asked;
    return nullptr;
  };
  // No private address: nothing is advertised at all.
  start();
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(lan_hub::lan_hub_status(state_).mdns);
  // The stop is needed before the addresses change. They are not among the settings that are
  // compared, so a second start would keep the running hub and never ask for an advertisement.
  lan_hub::lan_hub_stop(state_);

  env_.find_addresses = [] { return std::vector<std::string>{"192.168.1.10"}; };
  start();
  EXPECT_EQ(asked, 1);
  const auto status = lan_hub::lan_hub_status(state_);
  // A null advertisement is no failed start; the hub serves on and only reports mdns as false.
  EXPECT_TRUE(status.running);
  EXPECT_FALSE(status.mdns);
}

TEST_F(HubStartTest, TheStartAnswersWithAFreshStatusInTheRecordsKeyOrder) {
  auto status = lan_hub::start_hub(state_, args_, env_);
  ASSERT_TRUE(status);
  // Parsed into ordered_json because the plain nlohmann::json sorts its keys, which would hide the
  // order in which the record was written.
  const nlohmann::ordered_json json = nlohmann::ordered_json::parse(lan_hub::write_hub_status(*status));
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "port", "addresses", "hub_id", "branch_hash", "started_at",
                                            "epoch", "seq", "tickets", "mdns", "requests", "refused", "clients",
                                            "error", "peers", "rpc_waiting"}));
  EXPECT_EQ(json["running"], true);
  EXPECT_EQ(json["branch_hash"], "a567d16b6ff734f5");
  EXPECT_EQ(json["epoch"].get<std::string>().size(), 16u);
  EXPECT_EQ(json["seq"], 0);
  EXPECT_EQ(json["requests"], 0);
  EXPECT_EQ(json["clients"], nlohmann::ordered_json::array());
  // Without an error the key is still written, with null as its value, so readers find the same
  // keys in each status.
  EXPECT_EQ(json["error"], nullptr);
  EXPECT_TRUE(json["started_at"].is_number_integer());
}

}  // namespace
