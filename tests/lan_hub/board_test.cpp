/*
 * Checks that a board of tickets survives the way to its JSON file and back, and that damaged or
 * foreign data is turned away as a whole. The writer's output is compared byte for byte, the
 * reader is fed hand-written JSON, and the loader runs against real files in temporary folders.
 * golden_board supplies the richly filled board that writing and loading checks share. Two of the
 * save checks near the end go through the fixture's shared hub state instead: the board is locked,
 * given a new seq and then announced, which is what triggers the save.
 */
#include "lan_hub/board/board.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "hub_fixture.hpp"
#include "lan_hub/board/board_change.hpp"
#include "support/files.hpp"

namespace {

using hub_test::kStart;
using lan_hub::HubData;
using lan_hub::HubItem;
using lan_hub::HubTicket;

// Binary mode keeps the bytes as they are on disk, so a comparison also sees line ends. A file
// that cannot be opened gives an empty string, not an error.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A board that uses every field: texts with escapes and characters outside
// ASCII, absent optionals, negative stamps, the largest seq.
HubData golden_board() {
  HubItem full = hub_test::item("i1", "ready");
  full.station_id = "grill";
  full.station_name = "Grill";
  full.name = "Crème brûlée \"large\"";
  full.name_alt = "Крем-брюле";
  full.qty = "1.5";
  // The empty entry must survive as an entry of its own, and the tab has to be escaped inside a
  // JSON string.
  full.modifiers = {"no sugar", "", "tab\there"};
  full.notes = "line\nbreak\\";
  full.seat_no = -2;
  full.course = "dessert";
  full.round = 3;
  full.fired_at = "2026-12-16T12:00:00Z";
  full.started_at = kStart;
  full.ready_at = kStart + 1;
  full.by = "tab-1";
  HubItem bare = hub_test::item("i2", "queued");

  // 18446744073709551615 is 2^64 - 1. A reader that took numbers through a signed or floating type
  // would lose it.
  HubTicket t = hub_test::ticket("T1", 18446744073709551615u, {full, bare});
  t.order_type = "dine_in";
  t.table = "A12";
  t.covers = 4;
  t.server = "Ana";
  // The space after \x01 ends the hex escape; a "c" directly behind it would be taken as one more
  // hex digit.
  t.notes = "\x01 ctrl";
  t.allergen_alert = true;
  t.allergen_note = "nuts";
  t.created_ms = -1;
  HubTicket cancelled = hub_test::ticket("T0", 2);
  cancelled.status = "cancelled";
  cancelled.cancel_reason = "guest left";
  return HubData{1, "0123456789abcdef", "00ff00ff00ff00ff", 18446744073709551615u, {{"T1", t}, {"T0", cancelled}}};
}

TEST(BoardFileTest, SavedBytesMatchTheGoldenFile) {
  hub_test::TempFolder folder;
  const auto path = folder.path() / "lan-hub" / "state.json";
  // The test never makes the lan-hub folder, so a successful save also shows that saving creates
  // it.
  ASSERT_TRUE(lan_hub::save_hub_board(path, golden_board()));
  // Any change to key order, escaping or spacing in the writer shows up here, and then the stored
  // file has to change with it.
  EXPECT_EQ(read_all(path), read_all(std::filesystem::path(HUB_TEST_DATA) / "state.golden.json"));
  // Saving goes through a temporary file beside the target, which must be gone once the save has
  // succeeded.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "lan-hub" / "state.json.tmp"));
  // And the bytes read back to the same board.
  EXPECT_EQ(lan_hub::read_hub_data(read_all(path)), golden_board());
}

TEST(BoardFileTest, AnEmptyBoardHasAnEmptyTicketsObject) {
  // The initializer follows the member order v, branch, epoch, seq, tickets, and the written text
  // keeps that order. There is no newline at the end, which the load test below relies on.
  EXPECT_EQ(lan_hub::write_hub_data(HubData{1, "b", "e", 0, {}}),
            R"({"v":1,"branch":"b","epoch":"e","seq":0,"tickets":{}})");
}

TEST(BoardFileTest, EscapesLikeTheJsonWriterAndReplacesInvalidUtf8) {
  HubData board{1, "b", "e", 0, {}};
  // 0x1f is the last of the control characters that JSON requires to be escaped. As the cid is
  // also the map key, the escape is needed in both places.
  HubTicket t = hub_test::ticket("\x1f", 0);
  // Three treatments in one text: 0x7f and the slash go out unchanged, the quote and the backslash
  // get a backslash, and the lone 0xff, which is never valid UTF-8, becomes the three bytes EF BF
  // BD (U+FFFD).
  t.notes = "a\x7f\"\\/\xff";
  board.tickets.emplace(t.cid, t);
  const std::string text = lan_hub::write_hub_data(board);
  EXPECT_NE(text.find(R"({"\u001f":{"cid":"\u001f")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"notes\":\"a\x7f\\\"\\\\/\xEF\xBF\xBD\""), std::string::npos) << text;
  EXPECT_TRUE(lan_hub::read_hub_data(text));
}

// A ticket in a reply is laid out differently from one in the file: the file starts a ticket with
// cid, while here the keys are sorted, so allergen_alert comes first.
TEST(BoardFileTest, ReplyFormHasKeysInByteOrder) {
  const HubData board = golden_board();
  const auto ticket = lan_hub::write_hub_ticket(board.tickets.at("T1"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : ticket.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"allergen_alert", "allergen_note", "cancel_reason", "cid", "covers",
                                            "created_ms", "items", "notes", "order_type", "seq", "server", "status",
                                            "table", "ticket_no", "updated_ms"}));
  // Absent optionals are written as null and not left out, so a client finds the same keys in
  // every ticket.
  EXPECT_TRUE(ticket["cancel_reason"].is_null());
  EXPECT_EQ(ticket["items"].size(), 2u);
  EXPECT_EQ(ticket["items"][1]["by"], nullptr);
  EXPECT_EQ(lan_hub::write_hub_items(board.tickets.at("T1").items), ticket["items"]);
}

// Files that must not be used, whatever else they hold.
TEST(BoardReaderTest, RefusesEveryBrokenFile) {
  // The smallest valid item. The helpers below wrap an item into a ticket and a ticket into a
  // board, so each case can spoil one spot of an otherwise good file.
  const std::string item = R"({"id":"i","name":"n","qty":"1","status":"queued"})";
  auto with_ticket = [](const std::string& ticket) {
    return R"({"v":1,"branch":"b","epoch":"e","seq":1,"tickets":{"T":)" + ticket + "}}";
  };
  auto with_item = [&](const std::string& it) {
    return with_ticket(R"({"cid":"T","ticket_no":"1","status":"open","created_ms":1,"updated_ms":1,"seq":1,"items":[)" +
                       it + "]}");
  };
  const std::string ok_ticket =
      R"({"cid":"T","ticket_no":"1","status":"open","created_ms":1,"updated_ms":1,"seq":1,"items":[]})";
  // Both wrappers must give readable boards first; otherwise the refusals below could come from
  // the wrapping and not from the spoiled spot.
  ASSERT_TRUE(lan_hub::read_hub_data(with_ticket(ok_ticket)));
  ASSERT_TRUE(lan_hub::read_hub_data(with_item(item)));

  // Each label names the one thing that is wrong. The number limits are hit exactly: 4294967296 is
  // 2^32, one above the largest u32, and 9223372036854775808 is 2^63, one above the largest i64. A
  // record may also be an array with its fields by position, so surplus elements and an array that
  // ends before the required fields are refused too.
  const std::vector<std::pair<const char*, std::string>> cases{
      {"not JSON", "{"},
      {"text after the value", with_ticket(ok_ticket) + " x"},
      {"missing v", R"({"branch":"b","epoch":"e","seq":1,"tickets":{}})"},
      {"v as 1.0", R"({"v":1.0,"branch":"b","epoch":"e","seq":1,"tickets":{}})"},
      {"v negative", R"({"v":-1,"branch":"b","epoch":"e","seq":1,"tickets":{}})"},
      {"v above u32", R"({"v":4294967296,"branch":"b","epoch":"e","seq":1,"tickets":{}})"},
      {"seq negative", R"({"v":1,"branch":"b","epoch":"e","seq":-1,"tickets":{}})"},
      {"tickets as array", R"({"v":1,"branch":"b","epoch":"e","seq":1,"tickets":[]})"},
      {"field twice", R"({"v":1,"v":1,"branch":"b","epoch":"e","seq":1,"tickets":{}})"},
      {"too many array elements", R"([1,"b","e",1,{},2])"},
      {"ticket without cid",
       with_ticket(R"({"ticket_no":"1","status":"open","created_ms":1,"updated_ms":1,"seq":1,"items":[]})")},
      {"ticket without items",
       with_ticket(R"({"cid":"T","ticket_no":"1","status":"open","created_ms":1,"updated_ms":1,"seq":1})")},
      {"ticket without seq",
       with_ticket(R"({"cid":"T","ticket_no":"1","status":"open","created_ms":1,"updated_ms":1,"items":[]})")},
      {"ticket without updated_ms",
       with_ticket(R"({"cid":"T","ticket_no":"1","status":"open","created_ms":1,"seq":1,"items":[]})")},
      {"notes null",
       with_ticket(
           R"({"cid":"T","ticket_no":"1","notes":null,"status":"open","created_ms":1,"updated_ms":1,"seq":1,"items":[]})")},
      {"allergen_alert null",
       with_ticket(
           R"({"cid":"T","ticket_no":"1","allergen_alert":null,"status":"open","created_ms":1,"updated_ms":1,"seq":1,"items":[]})")},
      {"covers as text",
       with_ticket(
           R"({"cid":"T","ticket_no":"1","covers":"2","status":"open","created_ms":1,"updated_ms":1,"seq":1,"items":[]})")},
      {"created_ms above i64",
       with_ticket(
           R"({"cid":"T","ticket_no":"1","status":"open","created_ms":9223372036854775808,"updated_ms":1,"seq":1,"items":[]})")},
      {"ticket field twice",
       with_ticket(
           R"({"cid":"T","cid":"T","ticket_no":"1","status":"open","created_ms":1,"updated_ms":1,"seq":1,"items":[]})")},
      {"ticket as a string", with_ticket(R"("T")")},
      {"item without id", with_item(R"({"name":"n","qty":"1","status":"queued"})")},
      {"item without qty", with_item(R"({"id":"i","name":"n","status":"queued"})")},
      {"item with qty as number", with_item(R"({"id":"i","name":"n","qty":1,"status":"queued"})")},
      {"item field twice", with_item(R"({"id":"i","name":"n","qty":"1","status":"queued","status":"ready"})")},
      {"modifier not a text", with_item(R"({"id":"i","name":"n","qty":"1","status":"queued","modifiers":[1]})")},
      {"modifiers null", with_item(R"({"id":"i","name":"n","qty":"1","status":"queued","modifiers":null})")},
      {"short item array", with_item(R"(["i",null,"","n"])")},
  };
  for (const auto& [what, text] : cases) EXPECT_FALSE(lan_hub::read_hub_data(text)) << what;
}

TEST(BoardReaderTest, FillsMissingFieldsAndSkipsUnknownKeys) {
  // Mixes what the reader accepts: keys in any order, with v after tickets, records as objects or
  // as arrays, and white space after the value. The item array stops after its status, its twelfth
  // element, so the stamps and the actor behind it may be left off.
  auto board = lan_hub::read_hub_data(
      "{\"tickets\":{\"T\":{\"cid\":\"T\",\"ticket_no\":\"1\",\"table\":null,\"extra\":{\"deep\":[1,2]},"
      "\"status\":\"open\",\"created_ms\":-5,\"updated_ms\":1,\"seq\":1,"
      "\"items\":[[\"i\",null,\"st\",\"n\",null,\"2\",[],\"\",null,null,null,\"queued\"]]},"
      "\"U\":[\"U\",\"2\",\"takeaway\",\"B1\",3,null,\"\",true,null,\"open\",null,1,2,3,[]]},"
      "\"v\":1,\"branch\":\"b\",\"epoch\":\"e\",\"seq\":7} \n\t");
  ASSERT_TRUE(board);
  const HubTicket& t = board->tickets.at("T");
  EXPECT_EQ(t.order_type, "");
  // A missing notes field becomes an empty text, whereas notes given as null refuses the file, as
  // the case list above shows.
  EXPECT_EQ(t.notes, "");
  EXPECT_FALSE(t.allergen_alert);
  // The table is optional, so here an explicit null is allowed and means absent.
  EXPECT_FALSE(t.table);
  EXPECT_EQ(t.created_ms, -5);
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(t.items[0].station_name, "st");
  EXPECT_EQ(t.items[0].qty, "2");
  EXPECT_TRUE(t.items[0].modifiers.empty());
  EXPECT_EQ(board->tickets.at("U").covers, 3);
  EXPECT_TRUE(board->tickets.at("U").allergen_alert);
  // Written back, every key is there and the unknown one is gone.
  const std::string written = lan_hub::write_hub_data(*board);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_NE(written.find(R"("allergen_note":null)"), std::string::npos);
}

// Repeats are refused only for fields the reader knows. The two values of x even differ in type,
// which does not matter because neither is used.
TEST(BoardReaderTest, AnUnknownKeyGivenTwiceIsSkippedLikeOnce) {
  EXPECT_TRUE(lan_hub::read_hub_data(R"({"x":1,"x":[2],"v":1,"branch":"b","epoch":"e","seq":1,"tickets":{}})"));
}

// The keys inside "tickets" are data and not field names, so a repeat is no error there, unlike a
// repeated field of the board or of a ticket.
TEST(BoardReaderTest, TheLaterOfTwoTicketsWithOneKeyWins) {
  auto board = lan_hub::read_hub_data(
      R"({"v":1,"branch":"b","epoch":"e","seq":2,"tickets":{)"
      R"("T":{"cid":"T","ticket_no":"first","status":"open","created_ms":1,"updated_ms":1,"seq":1,"items":[]},)"
      R"("T":{"cid":"T","ticket_no":"second","status":"open","created_ms":1,"updated_ms":1,"seq":2,"items":[]}}})");
  ASSERT_TRUE(board);
  EXPECT_EQ(board->tickets.at("T").ticket_no, "second");

}

// The replaced ticket is still read: a broken one fails the whole file, as
// every other failure does, even when a valid ticket replaces it.
TEST(BoardReaderTest, AnEarlierTicketWithTheSameKeyMustStillBeATicket) {
  const std::string later =
      R"({"cid":"T","ticket_no":"second","status":"open","created_ms":1,"updated_ms":1,"seq":2,"items":[]})";
  // Puts the ticket under test first, then another key, then the valid replacement, so the two
  // entries for T are not neighbours. The record under U still says cid T: the reader does not
  // compare a ticket's key with its cid.
  auto board_with = [&](const std::string& earlier) {
    return R"({"v":1,"branch":"b","epoch":"e","seq":2,"tickets":{"T":)" + earlier + R"(,"U":)" + later +
           R"(,"T":)" + later + "}}";
  };
  const std::vector<std::pair<const char*, std::string>> broken{
      {"field twice", R"({"cid":"T","cid":"T","ticket_no":"1","status":"open","created_ms":1,"updated_ms":1,"seq":1,"items":[]})"},
      {"without items", R"({"cid":"T","ticket_no":"1","status":"open","created_ms":1,"updated_ms":1,"seq":1})"},
      {"item without qty",
       R"({"cid":"T","ticket_no":"1","status":"open","created_ms":1,"updated_ms":1,"seq":1,"items":[{"id":"i","name":"n","status":"queued"}]})"},
      {"not a record", "7"},
  };
  for (const auto& [what, earlier] : broken) EXPECT_FALSE(lan_hub::read_hub_data(board_with(earlier))) << what;

  // Three times: every earlier one counts, the last one is kept.
  const std::string valid =
      R"({"cid":"T","ticket_no":"first","status":"open","created_ms":1,"updated_ms":1,"seq":1,"items":[]})";
  // The broken ticket sits between two valid ones, so checking only the first or the last entry of
  // a key would miss it.
  const std::string thrice = R"({"v":1,"branch":"b","epoch":"e","seq":2,"tickets":{"T":)" + valid + R"(,"T":)" +
                             broken[1].second + R"(,"T":)" + later + "}}";
  EXPECT_FALSE(lan_hub::read_hub_data(thrice));
  auto board = lan_hub::read_hub_data(board_with(valid));
  ASSERT_TRUE(board);
  EXPECT_EQ(board->tickets.at("T").ticket_no, "second");
  // T and U: the repeated key counts once.
  EXPECT_EQ(board->tickets.size(), 2u);
}

TEST(BoardReaderTest, ReadsSingleRecords) {
  // A status outside the known ones is read without complaint; only its absence makes the item
  // unreadable.
  EXPECT_TRUE(lan_hub::read_hub_item(R"({"id":"i","name":"n","qty":"1","status":"odd"})"));
  EXPECT_FALSE(lan_hub::read_hub_item(R"({"id":"i","name":"n","qty":"1"})"));
  EXPECT_TRUE(lan_hub::read_hub_ticket(R"(["T","1","",null,null,null,"",false,null,"open",null,1,1,1,[]])"));
  EXPECT_FALSE(lan_hub::read_hub_ticket(R"(["T","1"])"));
}

// Gives each load test a state file path inside a temporary folder. Neither the file nor its
// lan-hub folder exists until write is called, which the missing-file test needs.
class BoardLoadTest : public testing::Test {
 protected:
  void write(const std::string& bytes) {
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  hub_test::TempFolder folder_;
  // Built from folder_, so it has to stay declared after it: members are initialized in the order
  // of their declaration.
  std::filesystem::path path_ = folder_.path() / "lan-hub" / "state.json";
};

TEST_F(BoardLoadTest, MissingFileGivesAFreshBoardAndCreatesNothing) {
  const HubData board = lan_hub::load_hub_board(path_, "0123456789abcdef", kStart);
  EXPECT_EQ(board.v, 1u);
  EXPECT_EQ(board.seq, 0u);
  EXPECT_EQ(board.branch, "0123456789abcdef");
  EXPECT_EQ(board.epoch.size(), 16u);
  // Finding no character outside this set means that the epoch is made of lower-case hex digits
  // only.
  EXPECT_EQ(board.epoch.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(board.tickets.empty());
  EXPECT_FALSE(std::filesystem::exists(path_.parent_path()));
  // The branch is the same both times, so the epoch cannot be derived from it: every fresh board
  // gets its own.
  EXPECT_NE(lan_hub::fresh_hub_board("x").epoch, lan_hub::fresh_hub_board("x").epoch);
}

TEST_F(BoardLoadTest, KeepsEpochSeqAndTicketsOfTheSameBranchLessTheOldOnes) {
  HubData stored = golden_board();
  // At kStart this ticket is exactly kTicketLifeMs old and must go; the one below is a millisecond
  // younger and must stay.
  stored.tickets.at("T0").updated_ms = kStart - lan_hub::kTicketLifeMs;
  stored.tickets.at("T1").updated_ms = kStart - lan_hub::kTicketLifeMs + 1;
  // The added newline marks the file. The writer never ends with one, so a load that wrote the
  // board back would remove it and the last check would notice.
  write(lan_hub::write_hub_data(stored) + "\n");
  const HubData loaded = lan_hub::load_hub_board(path_, stored.branch, kStart);
  EXPECT_EQ(loaded.epoch, stored.epoch);
  // The seq stays as stored although a ticket was dropped while loading.
  EXPECT_EQ(loaded.seq, stored.seq);
  EXPECT_EQ(loaded.tickets.size(), 1u);
  EXPECT_TRUE(loaded.tickets.contains("T1"));
  // The load wrote nothing.
  EXPECT_EQ(read_all(path_), lan_hub::write_hub_data(stored) + "\n");
}

TEST_F(BoardLoadTest, OtherBranchOtherVersionOrBrokenFileGiveAFreshBoardAndLeaveTheFile) {
  HubData other = golden_board();
  HubData v2 = golden_board();
  v2.v = 2;
  // All three loads ask for a branch that the golden board does not have. The version 2 board
  // would be turned away for its branch alone, so the version is checked separately after the
  // loop. Stored boards carry the largest seq, so a seq of 0 can only come from a fresh one.
  for (const std::string& bytes : {lan_hub::write_hub_data(other), lan_hub::write_hub_data(v2), std::string("{} x")}) {
    write(bytes);
    const HubData loaded = lan_hub::load_hub_board(path_, "fedcba9876543210", kStart);
    EXPECT_EQ(loaded.seq, 0u);
    EXPECT_TRUE(loaded.tickets.empty());
    EXPECT_EQ(read_all(path_), bytes);
  }
  // Same branch, but v 2.
  write(lan_hub::write_hub_data(v2));
  EXPECT_EQ(lan_hub::load_hub_board(path_, v2.branch, kStart).seq, 0u);
}

TEST(PruneTest, RemovesTicketsOf24HoursOrMoreAndKeepsSeq) {
  constexpr std::int64_t now = kStart;
  HubData board{1, "b", "e", 9, {}};
  auto add = [&](const char* cid, std::int64_t updated) {
    HubTicket t = hub_test::ticket(cid, 1);
    t.updated_ms = updated;
    board.tickets.emplace(cid, t);
  };
  // 86,400,000 ms are 24 hours. An age of exactly that is already too old, one millisecond less is
  // not, and a stamp ahead of the clock has a negative age and stays.
  add("exactly", now - 86'400'000);
  add("just-young", now - 86'399'999);
  add("future", now + 5);
  // Subtracting this stamp from a positive clock does not fit into 64 bits, so the age must not be
  // worked out by a plain subtraction.
  add("ancient", std::numeric_limits<std::int64_t>::min());
  // The result tells whether anything was removed, so the second call below, with nothing left to
  // drop, returns false.
  EXPECT_TRUE(lan_hub::prune_old_tickets(board, now));
  EXPECT_EQ(board.seq, 9u);
  EXPECT_EQ(board.tickets.size(), 2u);
  EXPECT_TRUE(board.tickets.contains("just-young"));
  EXPECT_TRUE(board.tickets.contains("future"));
  EXPECT_FALSE(lan_hub::prune_old_tickets(board, now));

  // A far-future ticket with a clock near the other end of time stays.
  HubData extreme{1, "b", "e", 1, {}};
  HubTicket t = hub_test::ticket("max", 1);
  t.updated_ms = std::numeric_limits<std::int64_t>::max();
  extreme.tickets.emplace("max", t);
  EXPECT_FALSE(lan_hub::prune_old_tickets(extreme, 0));
}

TEST(ClipCharsTest, CountsCharactersNotBytes) {
  // Each of these letters takes two bytes in UTF-8, so a limit of 2 keeps four bytes. The emoji
  // below takes four bytes and still counts as one character.
  EXPECT_EQ(lan_hub::clip_chars("äöü", 2), "äö");
  EXPECT_EQ(lan_hub::clip_chars("äöü", 0), "");
  EXPECT_EQ(lan_hub::clip_chars("a😀b", 2), "a😀");
  EXPECT_EQ(lan_hub::clip_chars("abc", 10), "abc");
  EXPECT_EQ(lan_hub::clip_chars("", 3), "");
}

// Adds nothing to the hub fixture; it only gives these tests a group name of their own.
class SaveFailureTest : public hub_test::HubFixture {};

TEST_F(SaveFailureTest, AFailedSaveKeepsTheOldFileAndTheChangeAndRecordsTheReason) {
  ASSERT_TRUE(lan_hub::save_hub_board(state_path(), board()));
  const std::string before = read_all(state_path());
  // A folder where the temporary file goes: its open fails, also for root.
  const auto blocker = state_path().parent_path() / "state.json.tmp";
  std::filesystem::create_directory(blocker);

  {
    // The block ends the lock before the checks, and it also ends the local name board, which
    // hides the fixture's board() that they call.
    auto board = shared_->board.lock();
    // The increment happens inside the call, so the ticket carries the same new seq, 1, as the
    // board.
    board->tickets.emplace("T1", hub_test::ticket("T1", ++board->seq));
    lan_hub::announce_board_change(shared_->board, board);
  }
  std::filesystem::remove(blocker);

  EXPECT_EQ(read_all(state_path()), before);
  EXPECT_EQ(board().seq, 1u);
  EXPECT_EQ(*shared_->board.last_save_error.lock(), "Could not save: Is a directory");
  // The change is announced even though it did not reach the disk: listeners follow the board in
  // memory.
  EXPECT_EQ(changed_->taken(), std::vector<std::uint64_t>{1});
}

TEST_F(SaveFailureTest, ALaterGoodSaveKeepsTheLastError) {
  *shared_->board.last_save_error.lock() = "Could not save: earlier";
  auto board = shared_->board.lock();
  board->seq = 4;
  lan_hub::announce_board_change(shared_->board, board);
  // The file holds the new seq, so this save did succeed, and yet the earlier error text stays.
  EXPECT_EQ(lan_hub::read_hub_data(read_all(state_path()))->seq, 4u);
  EXPECT_EQ(*shared_->board.last_save_error.lock(), "Could not save: earlier");
}

TEST(SaveTest, SavingIntoAFileInPlaceOfTheFolderFails) {
  hub_test::TempFolder folder;
  // A plain file occupies the folder's name, so the folder cannot be made. The failure has to come
  // back as an error with a text, not as an exception.
  std::ofstream(folder.path() / "lan-hub") << "not a folder";
  auto saved = lan_hub::save_hub_board(folder.path() / "lan-hub" / "state.json", HubData{});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
}

}  // namespace
