/*
 * Follows a till event from its JSON to the board in two steps: the reader turns it into a fire, a
 * void or a cancel, or names the first problem, and publishing applies the result to the shared
 * board. The first tests take the reader and the helpers for quantities and texts alone. The later
 * ones run both steps against a board with a settable clock, a state file and a record of
 * announced changes. A real change raises the board's sequence number by one, is saved and is
 * announced under that number, so many tests check the number to prove that something did or did
 * not happen.
 */
#include "lan_hub/board/till_events.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "hub_fixture.hpp"

namespace {

using hub_test::item;
using hub_test::kStart;
using hub_test::ticket;
using lan_hub::HubItem;
using lan_hub::HubTicket;
using lan_hub::Json;

// An event that is read without a problem gives "(read)", so a case that wrongly passes shows up
// as a plain text difference.
std::string reader_error(const char* event) {
  auto read = lan_hub::read_till_event(Json::parse(event));
  return read ? std::string("(read)") : read.error();
}

TEST(ReadTillEventTest, ReportsTheFirstProblemInTheReadersWords) {
  // An event is an object with a "type" or an array that starts with it. Lengths in the messages
  // leave the type out: ["void","T1"] has length 1. A number just above the signed range is still
  // told as an integer, while one below it fits no 64-bit integer and is told as floating point.
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"({"cid":"T1"})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"type":"refund"})", "unknown variant `refund`, expected one of `fire`, `void`, `cancel`"},
      {R"(["Fire"])", "unknown variant `Fire`, expected one of `fire`, `void`, `cancel`"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"("fire")", "invalid type: string \"fire\", expected internally tagged enum TillEvent"},
      {"null", "invalid type: null, expected internally tagged enum TillEvent"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1"})", "missing field `items`"},
      {R"({"type":"fire","ticket_no":"1","items":[]})", "missing field `cid`"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1","items":[{"id":"a","name":"n"}]})", "missing field `qty`"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1","items":[5]})",
       "invalid type: integer `5`, expected struct FireItem"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1","items":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1","covers":2.0,"items":[]})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1","covers":9223372036854775808,"items":[]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1","covers":-9223372036854775809,"items":[]})",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1","table":12,"items":[]})",
       "invalid type: integer `12`, expected a string"},
      {R"({"type":"fire","cid":12,"ticket_no":"1","items":[]})", "invalid type: integer `12`, expected a string"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1","allergen_alert":null,"items":[]})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1","items":[{"id":"a","name":"n","qty":2}]})",
       "invalid type: integer `2`, expected a string"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1","items":[{"id":"a","name":"n","qty":"2","modifiers":null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"fire","cid":"T1","ticket_no":"1","items":[{"id":"a","name":"n","qty":"2","modifiers":["x",1]}]})",
       "invalid type: integer `1`, expected a string"},
      // A value's own problem is told before a missing field of its record.
      {R"({"type":"fire","cid":"T1","covers":"2"})", "invalid type: string \"2\", expected i64"},
      {R"(["fire","T1","1",null,null,null,null,null,false,null,null,null])",
       "invalid length 11, expected struct FireEvent with 12 elements"},
      {R"(["fire","T1","1",null,null,null,null,null,false,null,null,null,[],"x"])",
       "invalid length 13, expected 12 elements in sequence"},
      {R"(["fire","T1","1",null,null,null,null,null,false,null,null,null,[["a",null,null]]])",
       "invalid length 3, expected struct FireItem with 10 elements"},
      {R"(["void"])", "invalid length 0, expected struct VoidEvent with 3 elements"},
      {R"(["void","T1"])", "invalid length 1, expected struct VoidEvent with 3 elements"},
      {R"(["void","T1",[["a","1","x"]]])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["void","T1",[[]]])", "invalid length 0, expected struct VoidLine with 2 elements"},
      {R"({"type":"void","cid":"T1","items":[7]})", "invalid type: integer `7`, expected struct VoidLine"},
      {R"({"type":"void","cid":"T1","items":[{"qty":"1"}]})", "missing field `id`"},
      {R"(["cancel","T1","reason","extra"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["cancel"])", "invalid length 0, expected struct CancelEvent with 2 elements"},
      {R"({"type":"cancel"})", "missing field `cid`"},
  };
  for (const auto& [event, message] : cases) EXPECT_EQ(reader_error(event), message) << event;
}

TEST(ReadTillEventTest, ReadsObjectsAndArraysAlike) {
  auto array = lan_hub::read_till_event(Json::parse(R"(["cancel","T1"])"));
  // The unknown key "other" is ignored.
  auto object = lan_hub::read_till_event(Json::parse(R"({"type":"cancel","cid":"T1","other":[1]})"));
  ASSERT_TRUE(array && object);
  EXPECT_EQ(std::get<lan_hub::CancelEvent>(*array).cid, "T1");
  EXPECT_EQ(std::get<lan_hub::CancelEvent>(*object).cid, "T1");
  // A reason missing from the end of the array is the same as none.
  EXPECT_FALSE(std::get<lan_hub::CancelEvent>(*array).reason);

  // In an array the position decides the field, so absent values in the middle need a null. The
  // item stops after its quantity, the sixth of ten values; the optional ones behind it may be
  // left out.
  auto fire = lan_hub::read_till_event(Json::parse(
      R"(["fire","T1","7","dine_in","A1",2,null,"n",true,"nuts",3,"12:00",[["i",null,null,"Soup",null,"1"]]])"));
  ASSERT_TRUE(fire);
  const auto& f = std::get<lan_hub::FireEvent>(*fire);
  EXPECT_EQ(f.covers, 2);
  EXPECT_TRUE(f.allergen_alert);
  EXPECT_EQ(f.round, 3);
  ASSERT_EQ(f.items.size(), 1u);
  EXPECT_EQ(f.items[0].qty, "1");

  // Array and object lines may be mixed within one event.
  auto line = lan_hub::read_till_event(Json::parse(R"(["void","T1",[["i"],{"id":"j","qty":null}],null])"));
  ASSERT_TRUE(line);
  // A null quantity reads as no quantity, which voids the whole item when published.
  EXPECT_FALSE(std::get<lan_hub::VoidEvent>(*line).items[1].qty);
}

TEST(QuantityTest, ReadsOnlyWholeDecimalNumbers) {
  // Infinity counts as a number here; what a void does with it is settled by the quantity rules
  // further down.
  const std::vector<std::pair<const char*, double>> reads{
      {"3", 3},     {"+1", 1},     {"-1", -1},   {"1.5", 1.5}, {".5", 0.5},       {"5.", 5},
      {"1e2", 100}, {"1E-1", 0.1}, {"2e+1", 20}, {"007", 7},   {"inf", INFINITY}, {"-Infinity", -INFINITY}};
  for (const auto& [text, value] : reads) EXPECT_EQ(lan_hub::read_quantity(text), value) << text;
  // NaN is not equal to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(*lan_hub::read_quantity("NaN")));
  // The whole text must be the number: blanks, units, a decimal comma, a hex prefix or an
  // unfinished exponent make it unreadable, and no leading part such as the 2 of "2kg" is used.
  for (const char* text : {"", " 1", "1 ", "1,5", "1 000", "2kg", ".", "e5", "1e", "1e+", "0x10", "+-1", "--1", "abc",
                           "two", "nan(1)", "infin", "1..2"}) {
    EXPECT_FALSE(lan_hub::read_quantity(text)) << text;
  }
}

TEST(QuantityTest, FormatsTheRemainderWithAtMostFourDecimals) {
  // Rounds to four decimals and drops trailing zeros, so the binary noise of 10 - 0.333 vanishes
  // and 0.00005 becomes 0.0001. A remainder may round to "0", and large values are written without
  // an exponent.
  const std::vector<std::pair<double, const char*>> cases{{2, "2"},
                                                          {1.5, "1.5"},
                                                          {100, "100"},
                                                          {0.00001, "0"},
                                                          {10 - 0.333, "9.667"},
                                                          {0.00005, "0.0001"},
                                                          {1e20, "100000000000000000000"},
                                                          {0.12345, "0.1235"},
                                                          {7.25, "7.25"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(lan_hub::format_qty_remainder(value), text) << value;
}

TEST(ClipOptCharsTest, TrimsClipsAndDropsEmptyTexts) {
  EXPECT_EQ(lan_hub::clip_opt_chars("  A12 ", 30), "A12");
  // Unicode blanks such as the no-break space and the ideographic space are trimmed too.
  EXPECT_EQ(lan_hub::clip_opt_chars("\u00a0\u2003A\u3000", 30), "A");
  EXPECT_FALSE(lan_hub::clip_opt_chars("   ", 30));
  EXPECT_FALSE(lan_hub::clip_opt_chars(std::nullopt, 30));
  // The limit counts characters, not bytes: the two kept letters take four bytes in UTF-8.
  EXPECT_EQ(lan_hub::clip_opt_chars(" äöü ", 2), "äö");
  // Clipping after the trim may leave inner blanks at the end.
  EXPECT_EQ(lan_hub::clip_opt_chars("ab cd", 3), "ab ");
}

class PublishTest : public hub_test::HubFixture {
 protected:
  // Runs an event through the reader and then the board. The prefix keeps a reader's refusal apart
  // from the board's own errors, which the tests compare word for word.
  std::expected<Json, std::string> publish(const Json& event) {
    auto read = lan_hub::read_till_event(event);
    if (!read) return std::unexpected("reader: " + read.error());
    return lan_hub::publish_till_event(shared_->board, *read);
  }
  std::expected<Json, std::string> publish(const char* event) { return publish(Json::parse(event)); }

  // Holds just the fields a fire cannot do without; tests add the optional ones to the returned
  // object.
  static Json fire(std::string cid, Json items = Json::array()) {
    return Json{{"type", "fire"}, {"cid", cid}, {"ticket_no", "12"}, {"items", items}};
  }
  static Json fire_item(std::string id, std::string qty = "1") {
    return Json{{"id", id}, {"name", "Soup"}, {"qty", qty}};
  }
  // Returns a copy, so a ticket fetched before a later publish keeps its old values and must be
  // fetched again. An unknown id throws and fails the test.
  HubTicket at(const std::string& cid) { return board().tickets.at(cid); }
};

TEST_F(PublishTest, AFirstFireCreatesAnOpenTicket) {
  clock_.set_unix_ms(kStart + 42);
  auto reply = publish(fire("T1", Json::array({fire_item("a")})));
  ASSERT_TRUE(reply);
  // The first change on an empty board takes number 1.
  EXPECT_EQ(support::dump_compact(*reply), R"({"changed":true,"seq":1})");
  const HubTicket t = at("T1");
  EXPECT_EQ(t.status, "open");
  EXPECT_EQ(t.created_ms, kStart + 42);
  EXPECT_EQ(t.updated_ms, kStart + 42);
  EXPECT_EQ(t.seq, 1u);
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(t.items[0].status, "queued");
  EXPECT_EQ(changed_->taken(), std::vector<std::uint64_t>{1});
  // Reads the state file back, which proves that the ticket was saved and not only kept in memory.
  EXPECT_EQ(lan_hub::load_hub_board(state_path(), board().branch, kStart).tickets.size(), 1u);
}

TEST_F(PublishTest, TicketIdsAreOneTo64BytesExactlyAsSent) {
  EXPECT_EQ(publish(fire("")).error(), "ticket id");
  EXPECT_EQ(publish(fire(std::string(65, 'x'))).error(), "ticket id");
  std::string wide;
  // Only 22 characters, but three bytes each, so this fails just because the limit counts bytes.
  for (int i = 0; i < 22; ++i) wide += "€";  // 66 bytes
  EXPECT_EQ(publish(fire(wide)).error(), "ticket id");
  EXPECT_TRUE(publish(fire(std::string(64, 'x'))));
  // Ids are not trimmed: " 12" and "12" become two tickets.
  EXPECT_TRUE(publish(fire(" 12")));
  EXPECT_TRUE(publish(fire("12")));
  EXPECT_EQ(board().tickets.size(), 3u);
  // The three refused fires used up no sequence number.
  EXPECT_EQ(board().seq, 3u);
}

TEST_F(PublishTest, TheBoardHoldsAtMost3000Tickets) {
  // The board is filled directly, which leaves its sequence number at 0 and announces nothing, so
  // the checks below see only what the refused fire did.
  lan_hub::HubData data = board();
  for (int i = 0; i < 3000; ++i) {
    const std::string cid = "T" + std::to_string(i);
    data.tickets.emplace(cid, ticket(cid, 0));
  }
  set_board(data);
  EXPECT_EQ(publish(fire("new")).error(), "too many tickets on the hub today");
  EXPECT_EQ(board().seq, 0u);
  EXPECT_TRUE(changed_->taken().empty());
  // The limit stops new tickets only; a fire for one already on the board still passes.
  EXPECT_TRUE(publish(fire("T7")));
  EXPECT_EQ(board().tickets.size(), 3000u);
}

TEST_F(PublishTest, APruneIsSavedAndAnnouncedWhenTheFireIsRefused) {
  lan_hub::HubData data = board();
  data.seq = 5;
  data.tickets.emplace("old", ticket("old", 5));
  set_board(data);
  // Moves the clock to where the life of the old ticket has run out.
  clock_.set_unix_ms(kStart + lan_hub::kTicketLifeMs);
  // The prune runs before the id is checked, so the fire fails but the board has changed all the
  // same.
  EXPECT_EQ(publish(fire("")).error(), "ticket id");
  EXPECT_TRUE(board().tickets.empty());
  // Announced under the unchanged number 5, as a prune alone does not raise it.
  EXPECT_EQ(changed_->taken(), std::vector<std::uint64_t>{5});
  // The file must have been rewritten as well, or the old ticket would come back on the next load.
  EXPECT_TRUE(lan_hub::load_hub_board(state_path(), board().branch, kStart).tickets.empty());
}

TEST_F(PublishTest, EveryFireRewritesTheHeaderAndAbsentValuesClearIt) {
  Json first = fire("T1");
  // Sets the header fields that the second fire then leaves out.
  first.update(Json{{"order_type", "dine_in"},
                    {"table", "  A12 "},
                    {"covers", 4},
                    {"server", "Ana"},
                    {"notes", "n"},
                    {"allergen_alert", true},
                    {"allergen_note", "nuts"},
                    {"ticket_no", " 7 "}});
  ASSERT_TRUE(publish(first));
  HubTicket t = at("T1");
  EXPECT_EQ(t.table, "A12");
  // The ticket number keeps its blanks, while the table is trimmed.
  EXPECT_EQ(t.ticket_no, " 7 ");
  EXPECT_TRUE(t.allergen_alert);

  clock_.advance(std::chrono::milliseconds(10));
  Json second = fire("T1");
  // A blank table counts as absent and clears the earlier "A12".
  second["table"] = "   ";
  ASSERT_TRUE(publish(second));
  t = at("T1");
  EXPECT_FALSE(t.table);
  EXPECT_FALSE(t.covers);
  EXPECT_FALSE(t.server);
  EXPECT_FALSE(t.allergen_note);
  EXPECT_FALSE(t.allergen_alert);
  // Plain texts fall back to empty, whereas the optional fields above lose their value.
  EXPECT_EQ(t.order_type, "");
  EXPECT_EQ(t.notes, "");
  // The creation time stays from the first fire; only the update time moves on.
  EXPECT_EQ(t.created_ms, kStart);
  EXPECT_EQ(t.updated_ms, kStart + 10);
  EXPECT_EQ(t.seq, 2u);
}

// Each text of a fire is cut to its own number of characters.
TEST_F(PublishTest, ClipsEveryTextToItsLimit) {
  // Three characters too many, each two bytes long, so a cut by bytes would leave about half the
  // expected count.
  auto longer = [](std::size_t limit) {
    std::string s;
    for (std::size_t i = 0; i < limit + 3; ++i) s += "é";
    return s;
  };
  auto chars = [](const std::string& s) {
    std::size_t n = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character; counting the others gives the number
    // of characters.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  Json it = Json{{"id", "a"},
                 {"station_id", longer(64)},
                 {"station_name", longer(60)},
                 {"name", longer(120)},
                 {"name_alt", longer(120)},
                 {"qty", longer(20)},
                 {"modifiers", Json::array()},
                 {"notes", longer(300)},
                 {"course", longer(30)}};
  // One modifier more than the 30 that are kept. The empty ones stay in the list as empty texts
  // and are not dropped.
  for (int i = 0; i < 31; ++i) it["modifiers"].push_back(i == 0 ? longer(80) : "");
  Json event = fire("T1", Json::array({it}));
  event.update(Json{{"ticket_no", longer(40)},
                    {"order_type", longer(30)},
                    {"table", longer(30)},
                    {"server", longer(80)},
                    {"notes", longer(500)},
                    {"allergen_note", longer(300)},
                    {"fired_at", longer(40)}});
  ASSERT_TRUE(publish(event));
  const HubTicket t = at("T1");
  EXPECT_EQ(chars(t.ticket_no), 40u);
  EXPECT_EQ(chars(t.order_type), 30u);
  EXPECT_EQ(chars(*t.table), 30u);
  EXPECT_EQ(chars(*t.server), 80u);
  EXPECT_EQ(chars(t.notes), 500u);
  EXPECT_EQ(chars(*t.allergen_note), 300u);
  const HubItem& i = t.items.at(0);
  EXPECT_EQ(chars(*i.station_id), 64u);
  EXPECT_EQ(chars(i.station_name), 60u);
  EXPECT_EQ(chars(i.name), 120u);
  EXPECT_EQ(chars(*i.name_alt), 120u);
  EXPECT_EQ(chars(i.qty), 20u);
  EXPECT_EQ(chars(i.notes), 300u);
  EXPECT_EQ(chars(*i.course), 30u);
  // The time is sent once with the fire but stored on the item it brought.
  EXPECT_EQ(chars(*i.fired_at), 40u);
  ASSERT_EQ(i.modifiers.size(), 30u);
  EXPECT_EQ(chars(i.modifiers[0]), 80u);
  EXPECT_EQ(i.modifiers[1], "");
}

TEST_F(PublishTest, AFireNamingKnownItemsChangesOnlyTheirQuantityAndNotes) {
  Json first_item = fire_item("a", "2");
  first_item["station_id"] = "grill";
  ASSERT_TRUE(
      publish(fire("T1", Json::array({first_item, fire_item("b"), fire_item(""), fire_item(std::string(65, 'z'))}))));
  // The items with an empty id and with a 65-byte id are left out without failing the fire.
  EXPECT_EQ(at("T1").items.size(), 2u);
  {
    // Puts the items into states that a fire alone cannot reach, to see that the next fire leaves
    // them.
    lan_hub::HubData data = board();
    data.tickets.at("T1").items[0].status = "served";
    data.tickets.at("T1").items[1].status = "cancelled";
    set_board(data);
  }
  Json again = fire_item("a", "5");
  again["notes"] = "well done";
  again["name"] = "Other";
  ASSERT_TRUE(publish(fire("T1", Json::array({again, fire_item("b", "9")}))));
  const HubTicket t = at("T1");
  EXPECT_EQ(t.items[0].qty, "5");
  EXPECT_EQ(t.items[0].notes, "well done");
  // The new name is ignored; a known item keeps its name, station and status.
  EXPECT_EQ(t.items[0].name, "Soup");
  EXPECT_EQ(t.items[0].station_id, "grill");
  EXPECT_EQ(t.items[0].status, "served");
  EXPECT_EQ(t.items[1].status, "cancelled");
  // A cancelled item also takes the new quantity but does not come back to life.
  EXPECT_EQ(t.items[1].qty, "9");
}

TEST_F(PublishTest, AFullTicketDropsTheFirstNewItemAndEverythingAfterIt) {
  Json items = Json::array();
  // Fills the ticket to its limit of 300 items.
  for (int i = 0; i < 300; ++i) items.push_back(fire_item("i" + std::to_string(i)));
  ASSERT_TRUE(publish(fire("T1", items)));
  // i0 is updated, "new" finds the ticket full and ends the loop, and so i1 never gets its 6.
  auto reply = publish(fire("T1", Json::array({fire_item("i0", "4"), fire_item("new"), fire_item("i1", "6")})));
  ASSERT_TRUE(reply);
  // The fire still succeeds and gives no hint of the dropped items.
  EXPECT_EQ((*reply)["changed"], true);
  const HubTicket t = at("T1");
  EXPECT_EQ(t.items.size(), 300u);
  EXPECT_EQ(t.items[0].qty, "4");
  EXPECT_EQ(t.items[1].qty, "1");
}

TEST_F(PublishTest, AFireKeepsACancelledTicketCancelledAndAddsQueuedItems) {
  ASSERT_TRUE(publish(fire("T1", Json::array({fire_item("a")}))));
  ASSERT_TRUE(publish(R"({"type":"cancel","cid":"T1","reason":"left"})"));
  ASSERT_TRUE(publish(fire("T1", Json::array({fire_item("b")}))));
  const HubTicket t = at("T1");
  EXPECT_EQ(t.status, "cancelled");
  EXPECT_EQ(t.cancel_reason, "left");
  EXPECT_EQ(t.items[0].status, "cancelled");
  // The added item is queued although its ticket stays cancelled, so ticket and item status can
  // differ.
  EXPECT_EQ(t.items[1].status, "queued");
}

struct VoidCase {
  const char* item_qty;
  // No value means that the line is sent without a "qty" key.
  std::optional<const char*> void_qty;
  const char* left;  // nullptr: the item is cancelled with its quantity kept
};

TEST_F(PublishTest, VoidsFollowTheQuantityRules) {
  // An item is only reduced when both quantities are numbers, the voided one is above zero and a
  // real remainder is left; otherwise it is cancelled. 3 less 2.9999999999 leaves 0.0000000001,
  // which counts as nothing. 1 less 0.99999 leaves 0.00001, which keeps the item queued though its
  // text rounds to "0".
  const std::vector<VoidCase> cases{
      {"3", "1", "2"},       {"3", "3", nullptr},   {"3", "4", nullptr},      {"3", "0", nullptr},
      {"3", "-1", nullptr},  {"3", "abc", nullptr}, {"3", " 1", nullptr},     {"3", std::nullopt, nullptr},
      {"1.5", "0.5", "1"},   {"2.5", "1", "1.5"},   {"10", "0.333", "9.667"}, {"1", "0.99999", "0"},
      {"two", "1", nullptr}, {"3", "nan", nullptr}, {"inf", "1", "inf"},      {"3", "2.9999999999", nullptr},
  };
  int n = 0;
  for (const VoidCase& c : cases) {
    // A ticket of its own for each case, so no case meets an item that an earlier one has reduced
    // or cancelled.
    const std::string cid = "V" + std::to_string(n++);
    ASSERT_TRUE(publish(fire(cid, Json::array({fire_item("a", c.item_qty)}))));
    Json line{{"id", "a"}};
    if (c.void_qty) line["qty"] = *c.void_qty;
    auto reply = publish(Json{{"type", "void"}, {"cid", cid}, {"items", Json::array({line})}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["changed"], true);
    const HubItem it = at(cid).items[0];
    const std::string label = std::string(c.item_qty) + " less " + c.void_qty.value_or("(all)");
    if (c.left) {
      EXPECT_EQ(it.status, "queued") << label;
      EXPECT_EQ(it.qty, c.left) << label;
    } else {
      EXPECT_EQ(it.status, "cancelled") << label;
      EXPECT_EQ(it.cancelled_at, kStart) << label;
      EXPECT_EQ(it.qty, c.item_qty) << label;
    }
  }
}

TEST_F(PublishTest, AVoidWorksLineByLineAndStampsTheTicketOnce) {
  ASSERT_TRUE(publish(fire("T1", Json::array({fire_item("a", "5"), fire_item("b")}))));
  // A cancel for an unknown ticket uses no sequence number, which is why the void below gets 2.
  ASSERT_TRUE(publish(R"({"type":"cancel","cid":"T0"})"));
  clock_.advance(std::chrono::milliseconds(7));
  // Both lines name the same item and apply in turn: 5 less 1 is 4, less 3 is 1. Together they
  // raise the number by one.
  auto reply =
      publish(R"({"type":"void","cid":"T1","reason":" wrong ","items":[{"id":"a","qty":"1"},{"id":"a","qty":"3"}]})");
  EXPECT_EQ(support::dump_compact(*reply), R"({"changed":true,"seq":2})");
  HubTicket t = at("T1");
  EXPECT_EQ(t.items[0].qty, "1");
  EXPECT_EQ(t.cancel_reason, "wrong");
  EXPECT_EQ(t.updated_ms, kStart + 7);
  EXPECT_EQ(t.seq, 2u);

  // Lines that match nothing live change nothing at all.
  clock_.advance(std::chrono::milliseconds(7));
  ASSERT_TRUE(publish(R"({"type":"void","cid":"T1","items":[{"id":"b"}]})"));
  // One item is already cancelled and the other unknown. The new reason must not be stored, since
  // no line had an effect.
  auto none = publish(R"({"type":"void","cid":"T1","reason":"other","items":[{"id":"b"},{"id":"zz"}]})");
  EXPECT_EQ(support::dump_compact(*none), R"({"changed":false,"seq":3})");
  t = at("T1");
  EXPECT_EQ(t.cancel_reason, "wrong");
  // The time of the void that cancelled "b", not of the one without effect.
  EXPECT_EQ(t.updated_ms, kStart + 14);

  // A blank reason keeps the earlier one.
  ASSERT_TRUE(publish(R"({"type":"void","cid":"T1","reason":"  ","items":[{"id":"a"}]})"));
  EXPECT_EQ(at("T1").cancel_reason, "wrong");
  EXPECT_EQ(publish(R"({"type":"void","cid":"nope","items":[{"id":"a"}]})")->at("changed"), false);
  // One entry for the fire and one for each of the three voids that changed something; the events
  // without effect announced nothing.
  EXPECT_EQ(changed_->taken(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST_F(PublishTest, ACancelCancelsEveryLiveItemOnce) {
  ASSERT_TRUE(publish(fire("T1", Json::array({fire_item("a"), fire_item("b"), fire_item("c")}))));
  {
    lan_hub::HubData data = board();
    // A served item still counts as live for a cancel, unlike one that is already cancelled.
    data.tickets.at("T1").items[0].status = "served";
    data.tickets.at("T1").items[1].status = "cancelled";
    // A time no clock here would give, so an overwritten stamp would be noticed.
    data.tickets.at("T1").items[1].cancelled_at = 1;
    data.tickets.at("T1").cancel_reason = "earlier";
    set_board(data);
  }
  clock_.advance(std::chrono::milliseconds(3));
  auto reply = publish(R"(["cancel","T1"])");
  EXPECT_EQ(support::dump_compact(*reply), R"({"changed":true,"seq":2})");
  HubTicket t = at("T1");
  EXPECT_EQ(t.status, "cancelled");
  // A cancel without a reason clears the earlier one, whereas a void keeps it.
  EXPECT_FALSE(t.cancel_reason);
  EXPECT_EQ(t.items[0].cancelled_at, kStart + 3);
  EXPECT_EQ(t.items[1].cancelled_at, 1);
  EXPECT_EQ(t.items[2].cancelled_at, kStart + 3);
  // The second cancel finds the ticket already cancelled and leaves the sequence number at 2.
  EXPECT_EQ(support::dump_compact(*publish(R"({"type":"cancel","cid":"T1","reason":"x"})")),
            R"({"changed":false,"seq":2})");
  EXPECT_EQ(support::dump_compact(*publish(R"({"type":"cancel","cid":"none"})")), R"({"changed":false,"seq":2})");
}

TEST_F(PublishTest, AFailedSaveStillAnswersSuccessAndRecordsTheError) {
  std::filesystem::create_directories(state_path());  // a folder where the file should be
  // The change is made in memory first and stays there, so the till gets its success even though
  // the write fails.
  auto reply = publish(fire("T1"));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["changed"], true);
  const auto last_save_error = shared_->board.last_save_error.lock();
  // Checked before the text is read, because the error is optional and empty when no save has
  // failed.
  ASSERT_TRUE(*last_save_error);
  EXPECT_TRUE((*last_save_error)->starts_with("Could not save: ")) << **last_save_error;
}

}  // namespace
