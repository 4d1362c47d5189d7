/*
 * These tests check what the hub answers from a shared board, first to requests that return at
 * once and then to long polls. SetUp installs five tickets and a board seq equal to the highest
 * ticket seq, so a request with since 9 finds nothing new and a poll has a reason to block.
 * LongPollTest::poll runs a handler on a second thread, and the test body then causes the event
 * that must end it: a change, the stop flag or a step of the clock. The last test builds its own
 * hub and runs on real time instead.
 */
#include "lan_hub/board/views.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "hub_fixture.hpp"
#include "lan_hub/board/board_change.hpp"
#include "lan_hub/board/bumps.hpp"

namespace {

using hub_test::item;
using hub_test::kStart;
using hub_test::ticket;
using lan_hub::HubTicket;
using lan_hub::Json;
using namespace std::chrono_literals;

// Keeps the order of the reply, so callers can check sorting. The key is a parameter because feed
// tickets are identified by "cid" and board tickets by "id".
std::vector<std::string> cids(const Json& tickets, const char* key = "cid") {
  std::vector<std::string> out;
  for (const Json& t : tickets) out.push_back(t[key].get<std::string>());
  return out;
}

class ViewsTest : public hub_test::HubFixture {
 protected:
  void SetUp() override {
    lan_hub::HubData data = board();
    // Equals the seq of ticket C, the newest. The next change therefore gets 10, the number the
    // long poll tests look for.
    data.seq = 9;
    // A and E share seq 7, so their order has to be settled by cid. D, with 2, is the ticket that
    // a since of 5 leaves out.
    data.tickets.emplace("A", ticket("A", 7, {item("a1", "queued")}));
    data.tickets.emplace("B", ticket("B", 6, {item("b1", "cooking")}));
    data.tickets.emplace("C", ticket("C", 9, {item("c1", "ready")}));
    data.tickets.emplace("D", ticket("D", 2, {item("d1", "queued")}));
    data.tickets.emplace("E", ticket("E", 7, {item("e1", "queued")}));
    set_board(data);
  }
  // Runs the handler on the test's own thread. A request with a wait must be one that is answered
  // immediately, or the test itself would block here.
  Json feed(const char* request) { return lan_hub::handle_feed(shared_->board, Json::parse(request)); }
};

TEST_F(ViewsTest, TicketsSinceAreOrderedBySeqThenByCid) {
  // The bound is exclusive. Above 5 come B (6), A and E (both 7) and C (9); with since 9 even C is
  // left out.
  const auto list = lan_hub::tickets_since(board().tickets, 5);
  std::vector<std::string> order;
  for (const HubTicket& t : list) order.push_back(t.cid);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A", "E", "C"}));
  EXPECT_TRUE(lan_hub::tickets_since(board().tickets, 9).empty());
}

TEST_F(ViewsTest, FeedAnswersChangesResetsOrNothingAtOnce) {
  // A missing epoch does not count as a mismatch, so this is an ordinary empty answer.
  auto same = feed(R"({"since":9})");
  EXPECT_EQ(same["reset"], false);
  EXPECT_TRUE(same["tickets"].empty());
  EXPECT_EQ(same["seq"], 9);
  EXPECT_EQ(same["epoch"], board().epoch);

  auto newer = feed(R"({"since":5,"epoch":"feedfacecafebeef"})");
  EXPECT_EQ(newer["reset"], false);
  EXPECT_EQ(cids(newer["tickets"]), (std::vector<std::string>{"B", "A", "E", "C"}));

  // A since of 10 is ahead of the board's 9, so the caller's number cannot come from this board's
  // present state. It gets everything, including D with seq 2, and the wait is not used.
  auto renewed = feed(R"({"since":10,"wait":20})");
  EXPECT_EQ(renewed["reset"], true);
  EXPECT_EQ(cids(renewed["tickets"]), (std::vector<std::string>{"D", "B", "A", "E", "C"}));

  // With since 9 there would be nothing to send; the differing epoch alone forces the full list.
  auto other_epoch = feed(R"({"since":9,"epoch":"0000000000000000","wait":20})");
  EXPECT_EQ(other_epoch["reset"], true);
  EXPECT_EQ(other_epoch["tickets"].size(), 5u);

  // Unreadable fields take their defaults: since 0, no epoch, no wait.
  auto defaults = feed(R"({"since":-3,"epoch":5,"wait":"20"})");
  // All five tickets lie above the default since of 0, so the full list comes as normal changes
  // and not as a reset.
  EXPECT_EQ(defaults["reset"], false);
  EXPECT_EQ(defaults["tickets"].size(), 5u);
  // A body that is not an object is treated like one without fields.
  EXPECT_EQ(lan_hub::handle_feed(shared_->board, Json::parse("[1,2]"))["tickets"].size(), 5u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : defaults.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"epoch", "reset", "seq", "tickets"}));
}

TEST_F(ViewsTest, BoardViewIncludesOnlyOpenTicketsWithWorkLeft) {
  lan_hub::HubData data{1, "b", "e", 3, {}};
  auto with = [](HubTicket t, const char* order_type) {
    t.order_type = order_type;
    return t;
  };
  // Its item is still queued, so only the ticket's own status can keep it off the board. The next
  // three tickets are open but have no item left to work on.
  HubTicket cancelled = ticket("cancelled", 1, {item("x", "queued")});
  cancelled.status = "cancelled";
  data.tickets.emplace("cancelled", cancelled);
  data.tickets.emplace("all-cancelled", ticket("all-cancelled", 1, {item("x", "cancelled")}));
  data.tickets.emplace("empty", ticket("empty", 1));
  data.tickets.emplace("all-served", ticket("all-served", 1, {item("x", "served"), item("y", "cancelled")}));
  // Two different ready_at values, 50 and 40, show below which of them a finished ticket reports.
  auto served = item("s", "served");
  served.ready_at = 50;
  auto ready = item("r", "ready");
  ready.ready_at = 40;
  data.tickets.emplace("dine",
                       with(ticket("dine", 1, {served, item("c", "cooking"), item("z", "cancelled")}), "dine_in"));
  data.tickets.emplace("done", with(ticket("done", 1, {served, ready}), "dine_in"));
  data.tickets.emplace("take", with(ticket("take", 1, {item("q", "queued"), item("o", "odd")}), "takeaway"));
  set_board(data);

  // A since of 99 is far beyond the board's seq of 3, yet the board view has no reset: it returns
  // the whole board whatever the caller has seen.
  auto view = lan_hub::handle_board(shared_->board, Json::parse(R"({"since":99})"));
  EXPECT_EQ(view.size(), 3u);
  EXPECT_EQ(cids(view["tickets"], "id"), (std::vector<std::string>{"dine", "done", "take"}));

  const Json& dine = view["tickets"][0];
  // The cancelled item z is neither listed nor counted, which leaves item_count 2. The served item
  // s counts as ready, but c is still cooking, so all_ready is false and ready_ms stays null
  // although s has a ready_at of 50.
  EXPECT_EQ(support::dump_compact(dine),
            R"({"all_ready":false,"created_ms":1700000000000,"id":"dine","item_count":2,"items":[)"
            R"({"id":"s","name":"Item s","quantity":"1","state":"ready","status":"served"},)"
            R"({"id":"c","name":"Item c","quantity":"1","state":"cooking","status":"cooking"}],)"
            R"("order_type":"dine_in","ready_count":1,"ready_ms":null,"table_code":null,"ticket_no":"No dine",)"
            R"("updated_ms":1700000000000})");
  const Json& done = view["tickets"][1];
  EXPECT_EQ(done["all_ready"], true);
  // The later of 50 and 40: the ticket is ready when its last item is.
  EXPECT_EQ(done["ready_ms"], 50);
  const Json& take = view["tickets"][2];
  // A takeaway ticket lists no items, but its counts still cover both.
  EXPECT_TRUE(take["items"].empty());
  EXPECT_EQ(take["item_count"], 2);
  EXPECT_EQ(take["ready_count"], 0);

  // All ready but no ready_at anywhere: still null.
  EXPECT_EQ((*lan_hub::board_ticket_view(ticket("t", 1, {item("r", "ready")})))["ready_ms"], nullptr);
  // Index 1 is the item with the status "odd"; a status that is not recognised is shown as queued.
  auto odd = lan_hub::board_item_views({&data.tickets.at("take").items[1]});
  EXPECT_EQ(odd[0]["state"], "queued");
}

TEST_F(ViewsTest, TillStateListsChangesWithoutWaitingOrReset) {
  auto all = lan_hub::hub_state_view(shared_->board, 0);
  EXPECT_EQ(all["reset"], false);
  EXPECT_EQ(all["tickets"].size(), 5u);
  // The feed would answer a since ahead of the board with a reset. Here the list is just empty,
  // and the returned seq of 9 tells the caller where the board stands.
  auto beyond = lan_hub::hub_state_view(shared_->board, 50);
  EXPECT_EQ(beyond["reset"], false);
  EXPECT_TRUE(beyond["tickets"].empty());
  EXPECT_EQ(beyond["seq"], 9);
}

// Long polls: each runs on its own thread and must answer because of the
// event the test causes; the bounds only guard against a hang.
class LongPollTest : public ViewsTest {
 protected:
  template <class F>
  std::future<Json> poll(F handler, const char* request) {
    // std::launch::async forces a real thread; a deferred task would not start until get(). The
    // request is parsed in the capture, before the thread starts, and the handler is copied, so
    // only the fixture has to outlive the poll.
    auto future = std::async(std::launch::async,
                             [this, handler, body = Json::parse(request)] { return handler(shared_->board, body); });
    // Give the poll time to reach its wait; answering early would fail the test below.
    EXPECT_EQ(future.wait_for(100ms), std::future_status::timeout);
    return future;
  }
};

TEST_F(LongPollTest, FeedWakesOnABumpWithTheBumpedTicket) {
  auto waiting = poll(&lan_hub::handle_feed, R"({"since":9,"wait":20})");
  // The bump moves A from seq 7 to 10, which makes it the one ticket above the poll's since of 9.
  lan_hub::bump_from_till(shared_->board, {"A", {}, "start"});
  // Checked before get(), which has no time limit of its own.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  const Json reply = waiting.get();
  EXPECT_EQ(reply["seq"], 10);
  EXPECT_EQ(cids(reply["tickets"]), std::vector<std::string>{"A"});
}

TEST_F(LongPollTest, BoardWakesOnAChange) {
  auto waiting = poll(&lan_hub::handle_board, R"({"since":9,"wait":20})");
  lan_hub::bump_from_till(shared_->board, {"B", {}, "ready"});
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get()["seq"], 10);
}

TEST_F(LongPollTest, WakeUpsWithoutAChangeKeepWaiting) {
  auto waiting = poll(&lan_hub::handle_feed, R"({"since":9,"wait":20})");
  // Nothing has changed, so the woken poll must check its condition again and go back to waiting.
  shared_->board.notify_all();
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  // The flag is set before the notification; a poll woken first would find it unset and wait on.
  shared_->stop = true;
  shared_->board.notify_all();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get()["tickets"].empty());
}

TEST_F(LongPollTest, BothPollsAnswerOnStop) {
  // This local hides the fixture's feed(), which is why the last check calls handle_feed directly.
  auto feed = poll(&lan_hub::handle_feed, R"({"since":9,"wait":20})");
  auto view = poll(&lan_hub::handle_board, R"({"since":9,"wait":20})");
  shared_->stop = true;
  shared_->board.notify_all();
  ASSERT_EQ(feed.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(view.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(feed.get()["reset"], false);
  // On stop the board poll returns its full view, while the feed sends only changes, of which
  // there are none.
  EXPECT_EQ(view.get()["tickets"].size(), 5u);
  // With the flag set, a new poll answers at once.
  EXPECT_EQ(lan_hub::handle_feed(shared_->board, Json::parse(R"({"since":9,"wait":20})"))["seq"], 9);
}

TEST_F(LongPollTest, AnswersAtItsDeadlineOnTheHubsClock) {
  // Counted before the poll starts, so that its first reading of the clock can be recognised.
  const int reads = hub_clock_.steady_reads();
  auto waiting = poll(&lan_hub::handle_feed, R"({"since":9,"wait":600})");
  // The deadline is worked out from that reading. If the clock moved first, the deadline would
  // fall at 39.9 s and the poll would still be waiting at the end.
  await_steady_reads(reads + 1);
  // 19.9 s later the poll still waits; at 20 s (the cap) it answers.
  clock_.advance(19900ms);
  shared_->board.notify_all();
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  clock_.advance(100ms);
  shared_->board.notify_all();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get()["tickets"].empty());
}

TEST_F(LongPollTest, HaltingWaitsForAChangeInFlightAndStopsLaterOnes) {
  auto waiting = poll(&lan_hub::handle_feed, R"({"since":9,"wait":20})");
  std::promise<void> inside;
  std::promise<void> release;
  // A change that holds the board lock while the hub is being halted.
  auto change = std::async(std::launch::async, [&] {
    // The callback raises only the board's seq and touches no ticket; the value it returns is what
    // change_board hands back.
    return lan_hub::change_board(shared_->board, [&](lan_hub::HubData& board, std::int64_t) {
      inside.set_value();
      release.get_future().wait();
      return ++board.seq;
    });
  });
  // The change must hold the lock before the halt begins. Otherwise the halt could come first and
  // the change would be turned away.
  inside.get_future().wait();
  auto halt = std::async(std::launch::async, [&] { lan_hub::halt_board_changes(shared_->board); });
  // Still blocked, because the callback has not been released.
  EXPECT_EQ(halt.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(halt.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(change.get(), std::optional<std::uint64_t>(10));
  // The change in flight reached the file; a later one is not applied.
  EXPECT_EQ(lan_hub::load_hub_board(state_path(), board().branch, kStart).seq, 10u);
  EXPECT_FALSE(lan_hub::bump_from_till(shared_->board, {"A", {}, "start"}));
  EXPECT_EQ(board().seq, 10u);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  // The poll sees the finished change, not the state from before the halt.
  EXPECT_EQ(waiting.get()["seq"], 10);
}

TEST(RealClockPollTest, AnswersAtTheDeadlineWithoutAnyWakeUp) {
  // Declared before the hub so that it is destroyed after it, and the state file's folder exists
  // for the hub's whole life.
  hub_test::TempFolder folder;
  lan_hub::HubSettings settings;
  // The board's seq of 1 equals the since below, so there is nothing to report and only the
  // timeout can end the call.
  settings.board = lan_hub::HubData{1, "b", "e", 1, {}};
  settings.state_path = folder.path() / "state.json";
  lan_hub::HubShared shared(std::move(settings));
  // Taken before the call, so the measured time cannot come out shorter than the wait itself.
  const auto started = std::chrono::steady_clock::now();
  auto reply = lan_hub::handle_board(shared.board, Json::parse(R"({"since":1,"wait":1})"));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 15s);
  EXPECT_EQ(reply["seq"], 1);
}

}  // namespace
