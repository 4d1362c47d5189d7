/*
 * Checks how a bump, an action such as "start" or "recall" on the items of one ticket, moves their
 * status, stamps and seq. The first tests call apply_bump on a board of their own, without locks
 * or files. The later ones send JSON through handle_bump to the fixture's shared board and also
 * look at what follows a change: the saved file and the announced seq. Bumps build on each other
 * within a test, so the expected seq depends on their order.
 */
#include "lan_hub/board/bumps.hpp"

#include <gtest/gtest.h>

#include "hub_fixture.hpp"

namespace {

using hub_test::item;
using hub_test::kStart;
using hub_test::ticket;
using lan_hub::HubItem;

// Both times differ from each other and from kStart, the stamp a new ticket has, so a stamp found
// later shows which bump set it.
constexpr std::int64_t kNow = kStart + 5000;
constexpr std::int64_t kEarlier = kStart + 10;

// One row of the state table: an action, the status it meets and the status it must lead to.
struct StepCase {
  const char* action;
  const char* before;
  const char* after;  // nullptr: the item does not move
};

// Every action against every status.
TEST(ApplyBumpTest, MovesOneStepByTheStateTable) {
  // The four actions against the five statuses give twenty rows. The last two use a status outside
  // the table, which neither "start" nor "recall" moves.
  const std::vector<StepCase> cases{
      {"start", "queued", "cooking"},  {"start", "cooking", nullptr},    {"start", "ready", nullptr},
      {"start", "served", nullptr},    {"start", "cancelled", nullptr},  {"ready", "queued", "ready"},
      {"ready", "cooking", "ready"},   {"ready", "ready", nullptr},      {"ready", "served", nullptr},
      {"ready", "cancelled", nullptr}, {"served", "queued", "served"},   {"served", "cooking", "served"},
      {"served", "ready", "served"},   {"served", "served", nullptr},    {"served", "cancelled", nullptr},
      {"recall", "queued", nullptr},   {"recall", "cooking", nullptr},   {"recall", "ready", "cooking"},
      {"recall", "served", "ready"},   {"recall", "cancelled", nullptr}, {"start", "odd", nullptr},
      {"recall", "odd", nullptr},
  };
  for (const StepCase& c : cases) {
    lan_hub::HubData board{1, "b", "e", 4, {}};
    HubItem it = item("i", c.before);
    // A previous actor, so that a move must replace it and a bump without effect must leave it.
    it.by = "earlier";
    board.tickets.emplace("T", ticket("T", 4, {it}));
    // The empty id list stands for all items of the ticket. A bump that moves nothing is still a
    // success, with moved at 0.
    auto done = lan_hub::apply_bump(board, {"T", {}, c.action}, "tab-1", kNow);
    ASSERT_TRUE(done) << c.action << " " << c.before;
    const HubItem& after = board.tickets.at("T").items[0];
    const std::string label = std::string(c.action) + " on " + c.before;
    if (c.after == nullptr) {
      EXPECT_EQ(done->moved, 0u) << label;
      EXPECT_EQ(after, it) << label;
      EXPECT_EQ(board.seq, 4u) << label;
      EXPECT_EQ(board.tickets.at("T").updated_ms, kStart) << label;
    } else {
      EXPECT_EQ(done->moved, 1u) << label;
      EXPECT_EQ(after.status, c.after) << label;
      EXPECT_EQ(after.by, "tab-1") << label;
      // One bump raises the board's seq by one, from 4 to 5, and the ticket takes over the new
      // number.
      EXPECT_EQ(board.seq, 5u) << label;
      EXPECT_EQ(board.tickets.at("T").seq, 5u) << label;
      EXPECT_EQ(board.tickets.at("T").updated_ms, kNow) << label;
      // The ticket's own status stays open even when its only item has been served.
      EXPECT_EQ(board.tickets.at("T").status, "open") << label;
    }
    EXPECT_EQ(done->ticket, board.tickets.at("T")) << label;
  }
}

TEST(ApplyBumpTest, SetsAndClearsTheStampsOfEachRow) {
  lan_hub::HubData board{1, "b", "e", 0, {}};
  board.tickets.emplace("T", ticket("T", 0, {item("q1", "queued"), item("q2", "queued"), item("q3", "queued")}));
  // A reference into the board, so the checks below see each bump's effect without fetching the
  // ticket again.
  auto& items = board.tickets.at("T").items;

  ASSERT_TRUE(lan_hub::apply_bump(board, {"T", {"q1"}, "served"}, "tab", kEarlier));
  // Serving a queued item directly fills in ready_at but leaves started_at empty, while "ready" on
  // a queued item, just below, sets started_at as well.
  EXPECT_FALSE(items[0].started_at);
  EXPECT_EQ(items[0].ready_at, kEarlier);
  EXPECT_EQ(items[0].served_at, kEarlier);

  ASSERT_TRUE(lan_hub::apply_bump(board, {"T", {"q2"}, "ready"}, "tab", kEarlier));
  EXPECT_EQ(items[1].started_at, kEarlier);
  EXPECT_EQ(items[1].ready_at, kEarlier);
  // "ready" on a ready item leaves its stamp.
  ASSERT_TRUE(lan_hub::apply_bump(board, {"T", {"q2"}, "ready"}, "tab", kNow));
  EXPECT_EQ(items[1].ready_at, kEarlier);

  // recall: served -> ready (served_at gone, ready_at kept) -> cooking -> nothing.
  ASSERT_TRUE(lan_hub::apply_bump(board, {"T", {"q1"}, "recall"}, "tab", kNow));
  EXPECT_EQ(items[0].status, "ready");
  EXPECT_FALSE(items[0].served_at);
  EXPECT_EQ(items[0].ready_at, kEarlier);
  ASSERT_TRUE(lan_hub::apply_bump(board, {"T", {"q1"}, "recall"}, "tab", kNow));
  EXPECT_EQ(items[0].status, "cooking");
  EXPECT_FALSE(items[0].ready_at);
  EXPECT_EQ(lan_hub::apply_bump(board, {"T", {"q1"}, "recall"}, "tab", kNow)->moved, 0u);
  // "start" on an item recalled to cooking does nothing.
  EXPECT_EQ(lan_hub::apply_bump(board, {"T", {"q1"}, "start"}, "tab", kNow)->moved, 0u);

  // "start" stamps started_at; an id listed twice moves its item once.
  auto done = lan_hub::apply_bump(board, {"T", {"q3", "q3", "nope"}, "start"}, "x", kNow);
  // Of the three ids only q3 counts: its repeat finds the item already cooking, and the unknown
  // "nope" is passed over without an error.
  EXPECT_EQ(done->moved, 1u);
  EXPECT_EQ(items[2].started_at, kNow);
}

TEST(ApplyBumpTest, UnknownActionComesBeforeUnknownTicket) {
  lan_hub::HubData board{1, "b", "e", 0, {}};
  board.tickets.emplace("T", ticket("T", 0, {item("i", "queued")}));
  // Action names are compared exactly, so "Start" and "READY" are as unknown as the empty text.
  // The action is checked before the ticket is looked up, which decides the error when both are
  // wrong.
  for (const char* action : {"Start", "", "READY", "bump"}) {
    EXPECT_EQ(lan_hub::apply_bump(board, {"T", {}, action}, "tab", kNow).error(), "unknown action");
    EXPECT_EQ(lan_hub::apply_bump(board, {"nope", {}, action}, "tab", kNow).error(), "unknown action");
  }
  EXPECT_EQ(lan_hub::apply_bump(board, {"nope", {}, "start"}, "tab", kNow).error(), "unknown ticket");
  EXPECT_EQ(board.seq, 0u);
}

TEST(ApplyBumpTest, ClipsTheActorTo64Characters) {
  lan_hub::HubData board{1, "b", "e", 0, {}};
  board.tickets.emplace("T", ticket("T", 0, {item("i", "queued")}));
  ASSERT_TRUE(lan_hub::apply_bump(board, {"T", {}, "start"}, std::string(70, 'a'), kNow));
  EXPECT_EQ(board.tickets.at("T").items[0].by, std::string(64, 'a'));
}

TEST(BumpReplyTest, HasItsKeysInByteOrder) {
  // The seq of 3 handed in does not appear: a refusal carries only the error and ok.
  EXPECT_EQ(support::dump_compact(lan_hub::bump_reply(std::unexpected(std::string("unknown ticket")), 3)),
            R"({"error":"unknown ticket","ok":false})");
  const auto reply = lan_hub::bump_reply(lan_hub::BumpDone{2, ticket("T", 1)}, 9);
  EXPECT_EQ(reply["moved"], 2);
  EXPECT_EQ(reply["ok"], true);
  // The seq comes from the argument, 9, and not from the ticket, whose own seq is 1.
  EXPECT_EQ(reply["seq"], 9);
  EXPECT_EQ(reply["ticket"], lan_hub::write_hub_ticket(ticket("T", 1)));
  EXPECT_EQ(reply.size(), 4u);
}

// Starts each test at seq 3 with one ticket of two items: "a" can move, while "b" is cancelled and
// no action moves it. The board is changed as a copy and put back with set_board, which writes no
// state file.
class HandleBumpTest : public hub_test::HubFixture {
 protected:
  void SetUp() override {
    lan_hub::HubData data = board();
    data.seq = 3;
    data.tickets.emplace("T", ticket("T", 3, {item("a", "queued"), item("b", "cancelled")}));
    set_board(data);
  }
};

TEST_F(HandleBumpTest, ReadsTheObjectAndTheArrayFormAndRefusesAnythingElse) {
  const auto reply =
      lan_hub::handle_bump(shared_->board, lan_hub::Json::parse(R"({"ticket":"T","action":"start","x":1})"), "tab-9");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["moved"], 1);
  EXPECT_EQ(reply["seq"], 4);
  EXPECT_EQ(reply["ticket"]["items"][0]["by"], "tab-9");
  EXPECT_EQ(reply["ticket"]["items"][1]["by"], nullptr);

  // The array form holds ticket, items and action in this order, and all three must be there.
  const auto array = lan_hub::handle_bump(shared_->board, lan_hub::Json::parse(R"(["T",["a"],"ready"])"), "tab-9");
  EXPECT_EQ(array["moved"], 1);

  for (const char* bad :
       {R"(["T",[],"start","x"])", R"(["T",[]])", R"("T")", "12", "null",
        R"({"ticket":"T","items":[1],"action":"start"})", R"({"ticket":"T","items":null,"action":"start"})",
        R"({"ticket":"T"})", R"({"action":"start"})", R"({"ticket":7,"action":"start"})"}) {
    EXPECT_EQ(support::dump_compact(lan_hub::handle_bump(shared_->board, lan_hub::Json::parse(bad), "tab")),
              R"({"error":"bad bump","ok":false})")
        << bad;
  }
  // 3 plus the two bumps that moved something; the refused ones left no trace.
  EXPECT_EQ(board().seq, 5u);
}

TEST_F(HandleBumpTest, AFieldGivenTwiceIsNoBump) {
  // This parser keeps a note of repeated keys, which handle_bump needs in order to refuse them. As
  // in the board reader, only a repeat of a known field counts; x may come twice.
  auto twice = support::parse_json_noting_repeats(R"({"ticket":"T","action":"start","action":"start"})");
  EXPECT_EQ(lan_hub::handle_bump(shared_->board, *twice, "t")["error"], "bad bump");
  auto other_twice = support::parse_json_noting_repeats(R"({"ticket":"T","action":"start","x":1,"x":2})");
  EXPECT_EQ(lan_hub::handle_bump(shared_->board, *other_twice, "t")["moved"], 1);
}

TEST_F(HandleBumpTest, SavesWakesAndAnnouncesOnlyWhenSomethingMoved) {
  // Aimed at the cancelled item alone: a valid bump that moves nothing, so the seq stays and no
  // file appears.
  auto nothing = lan_hub::handle_bump(shared_->board,
                                      lan_hub::Json::parse(R"({"ticket":"T","items":["b"],"action":"start"})"), "t");
  EXPECT_EQ(nothing["moved"], 0);
  EXPECT_EQ(nothing["seq"], 3);
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  EXPECT_TRUE(changed_->taken().empty());

  auto refused = lan_hub::handle_bump(shared_->board, lan_hub::Json::parse(R"({"ticket":"X","action":"start"})"), "t");
  EXPECT_EQ(refused["error"], "unknown ticket");
  EXPECT_FALSE(std::filesystem::exists(state_path()));

  auto moved = lan_hub::handle_bump(shared_->board, lan_hub::Json::parse(R"({"ticket":"T","action":"start"})"), "t");
  EXPECT_EQ(moved["seq"], 4);
  EXPECT_EQ(changed_->taken(), std::vector<std::uint64_t>{4});
  EXPECT_EQ(lan_hub::load_hub_board(state_path(), board().branch, kStart).tickets.at("T").items[0].status, "cooking");
}

TEST_F(HandleBumpTest, APruneIsSavedAndAnnouncedEvenWhenTheBumpFails) {
  // The ticket is now exactly kTicketLifeMs old. Pruning runs before the lookup, so the bump no
  // longer finds it.
  clock_.set_unix_ms(kStart + lan_hub::kTicketLifeMs);
  auto reply = lan_hub::handle_bump(shared_->board, lan_hub::Json::parse(R"({"ticket":"T","action":"start"})"), "t");
  EXPECT_EQ(reply["error"], "unknown ticket");
  EXPECT_TRUE(board().tickets.empty());
  EXPECT_EQ(board().seq, 3u);
  // Pruning raises no seq, so the announcement repeats the current one, 3.
  EXPECT_EQ(changed_->taken(), std::vector<std::uint64_t>{3});
  // Loaded at kStart, when the ticket would still be young enough to keep, so the load's own
  // pruning cannot be what removed it.
  EXPECT_TRUE(lan_hub::load_hub_board(state_path(), board().branch, kStart).tickets.empty());
}

TEST_F(HandleBumpTest, TheTillBumpsAsTill) {
  auto reply = lan_hub::bump_from_till(shared_->board, {"T", {}, "served"});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ticket"]["items"][0]["by"], "till");
  // The stamp comes from the fixture's clock, which still stands at kStart.
  EXPECT_EQ((*reply)["ticket"]["items"][0]["served_at"], kStart);
}

TEST_F(HandleBumpTest, AStoppingHubAppliesNothing) {
  // With stop set, the till gets an error in place of a reply, while handle_bump still answers
  // with JSON whose ok is false. Neither touches the board or the file.
  shared_->stop = true;
  EXPECT_EQ(lan_hub::bump_from_till(shared_->board, {"T", {}, "start"}).error(), "The kitchen hub is not running.");
  EXPECT_EQ(lan_hub::handle_bump(shared_->board, lan_hub::Json::parse(R"({"ticket":"T","action":"start"})"), "t")["ok"],
            false);
  EXPECT_EQ(board().seq, 3u);
  EXPECT_FALSE(std::filesystem::exists(state_path()));
}

}  // namespace
