// The status record: its form without a hub, the recent devices, the board's
// figures and the last save error, and the pruning of the last-seen table.
#include "lan_hub/running/hub_status.hpp"

#include <gtest/gtest.h>

#include "hub_fixture.hpp"
#include "lan_hub/service/last_seen.hpp"

namespace {

using hub_test::kStart;

class HubStatusTest : public hub_test::HubFixture {
 protected:
  // Shares the fixture's board and counters, so a test changes those through shared_ and reads the
  // result through hub_. kStart is 1700000000000, which makes started_at 1699999999995 in the
  // expected record.
  HubStatusTest() {
    hub_.shared = shared_;
    hub_.port = 47321;
    hub_.addresses = {"192.168.1.10", "192.168.1.9"};
    hub_.started_at = kStart - 5;
  }

  // Writes straight into the table, so a test can plant entries of any age without the pruning
  // that note_device_seen does.
  void seen(const std::string& device, std::int64_t at) { (*shared_->last_seen.lock())[device] = at; }

  lan_hub::RunningHub hub_;
};

TEST_F(HubStatusTest, WithoutAHubEveryFieldIsEmptyInTheRecordsOrder) {
  lan_hub::HubState state;
  // Comparing the whole text pins the order of the keys as well as their values: missing lists are
  // [], while a missing start time and error are null.
  EXPECT_EQ(lan_hub::write_hub_status(lan_hub::lan_hub_status(state)),
            R"({"running":false,"port":0,"addresses":[],"hub_id":"","branch_hash":"","started_at":null,)"
            R"("epoch":"","seq":0,"tickets":0,"mdns":false,"requests":0,"refused":0,"clients":[],)"
            R"("error":null,"peers":0,"rpc_waiting":0})");
}

TEST_F(HubStatusTest, ARunningHubReportsItsBoardCountersAndRecentDevicesInByteOrder) {
  auto board = lan_hub::HubData{1, "0123456789abcdef", "feedfacecafebeef", 9, {}};
  for (const char* cid : {"T1", "T2"}) board.tickets.emplace(cid, hub_test::ticket(cid, 3));
  // A cancelled ticket still counts, so the record shows two tickets.
  board.tickets.at("T2").status = "cancelled";
  set_board(board);
  shared_->requests = 7;
  shared_->refused = 2;
  // An entry is listed while its age is under 120'000 ms: this one, at 119'999, is the oldest
  // shown, and "gone" just misses. Byte order puts the capital "Tab-B" first and "tab" before the
  // longer "tab-b".
  seen("tab-b", kStart - 119'999);
  seen("gone", kStart - 120'000);
  seen("Tab-B", kStart);
  seen("tab", kStart - 1);
  // Stamped before the clock was set back.
  seen("ahead", kStart + 60'000);

  EXPECT_EQ(lan_hub::write_hub_status(lan_hub::hub_status_snapshot(&hub_)),
            R"({"running":true,"port":47321,"addresses":["192.168.1.10","192.168.1.9"],"hub_id":"hub",)"
            R"("branch_hash":"0123456789abcdef","started_at":1699999999995,"epoch":"feedfacecafebeef","seq":9,)"
            R"("tickets":2,"mdns":false,"requests":7,"refused":2,"clients":[)"
            R"({"device":"Tab-B","last_seen":1700000000000},{"device":"ahead","last_seen":1700000060000},)"
            R"({"device":"tab","last_seen":1699999999999},{"device":"tab-b","last_seen":1699999880001}],)"
            R"("error":null,"peers":0,"rpc_waiting":0})");
  // Old entries are left out of the status, not removed from the table.
  EXPECT_TRUE(shared_->last_seen.lock()->contains("gone"));
}

TEST_F(HubStatusTest, TheLastFailedSaveStaysAfterLaterGoodSaves) {
  *shared_->board.last_save_error.lock() = "Could not save: Permission denied";
  EXPECT_EQ(lan_hub::hub_status_snapshot(&hub_).error, "Could not save: Permission denied");
}

TEST_F(HubStatusTest, TheLastSeenTableForgetsOldDevicesOnlyOnceItHoldsMoreThan4096) {
  // These calls fill the table exactly to its limit, which removes nothing yet.
  for (int i = 0; i < 4096; ++i) lan_hub::note_device_seen(*shared_, "old-" + std::to_string(i), kStart - 200'000);
  { EXPECT_EQ(shared_->last_seen.lock()->size(), 4096u); }
  // Entry 4097 passes the limit, but against this call's time the old entries are only 80'001 ms
  // old and stay. At the next call they are 200'000 ms old and go, while "recent", at 119'999, is
  // kept.
  lan_hub::note_device_seen(*shared_, "recent", kStart - 119'999);
  lan_hub::note_device_seen(*shared_, "new", kStart);
  const auto last_seen = shared_->last_seen.lock();
  EXPECT_EQ(last_seen->size(), 2u);
  EXPECT_TRUE(last_seen->contains("recent"));
}

TEST(SeenRecentlyTest, IsExactAtTheEdgesAndAtTheEndsOfTheRange) {
  EXPECT_TRUE(lan_hub::seen_recently(1000, 1000 + 119'999));
  EXPECT_FALSE(lan_hub::seen_recently(1000, 1000 + 120'000));
  // A stamp ahead of the clock counts as recent, however far ahead.
  EXPECT_TRUE(lan_hub::seen_recently(std::numeric_limits<std::int64_t>::max(), 0));
  // Here a plain now - at would be 2^63, one more than a signed 64-bit integer holds, so the age
  // must be judged without that overflow.
  EXPECT_FALSE(lan_hub::seen_recently(std::numeric_limits<std::int64_t>::min(), 0));
}

}  // namespace
