/*
 * Reads and writes structs through field tables. Each struct in record_test has a json_record
 * overload that names its fields and says how each behaves when absent. Most reading tests go
 * through read_order, which parses the text with repeated keys noted and hands value and notes to
 * read_json; the writing tests compare json_text and to_json and read the text back. Expected
 * error texts are matched exactly, so their wording is part of what is tested.
 */
#include "support/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace record_test {

// Used inside Order both as an array element and as a map value, so nested records are covered. A
// qty that is null or missing reads as std::nullopt.
struct Line {
  std::string id;
  std::optional<std::int64_t> qty;

  friend bool operator==(const Line&, const Line&) = default;
};

// The tests fill this aggregate by position, so the order of the members matters. rush and small
// start at true and -1, which zeroing would not give, so a kept default can be told from a cleared
// field.
struct Order {
  std::string name;
  std::uint16_t port = 0;
  bool rush = true;
  std::optional<std::string> note;
  std::vector<Line> lines;
  std::map<std::string, Line> by_id;
  std::int8_t small = -1;

  friend bool operator==(const Order&, const Order&) = default;
};

// The argument carries no data and just selects the overload by type. Its template argument also
// makes record_test an associated namespace, so an unqualified call from another namespace can
// find this function.
constexpr auto json_record(std::type_identity<Line>) {
  return support::record_table("Line", support::required_field("id", &Line::id),
                               support::optional_field("qty", &Line::qty));
}

constexpr auto json_record(std::type_identity<Order>) {
  using support::defaulted_field, support::optional_field, support::required_field;
  // The order of this table shows in three places: the keys json_text writes, the position of each
  // value when a record is read from an array, and which missing field is reported first (`name`
  // for an empty object). Its seven entries are also the 7 in the array length messages.
  return support::record_table("Order", required_field("name", &Order::name), required_field("port", &Order::port),
                               defaulted_field("rush", &Order::rush), optional_field("note", &Order::note),
                               defaulted_field("lines", &Order::lines), defaulted_field("by_id", &Order::by_id),
                               defaulted_field("small", &Order::small));
}

// A record whose absent facts are left out when written.
struct Queue {
  std::string name;
  std::optional<std::string> connection;
  std::optional<std::uint32_t> width;

  friend bool operator==(const Queue&, const Queue&) = default;
};

constexpr auto json_record(std::type_identity<Queue>) {
  // omitted_field differs from optional_field on writing: an Order without a note is written with
  // "note":null, while a Queue without a connection gets no such key.
  return support::record_table("Queue", support::required_field("name", &Queue::name),
                               support::omitted_field("connection", &Queue::connection),
                               support::omitted_field("width", &Queue::width));
}

}  // namespace record_test

namespace {

using record_test::Line;
using record_test::Order;
using support::Json;

// Reads `text` as the bridge does: repeated keys noted, a too long array
// described as in a call body.
std::expected<Order, std::string> read_order(const std::string& text,
                                             support::Overlong overlong = support::Overlong::fewer_elements) {
  auto parsed = support::parse_json_noting_repeats(text);
  // The prefix keeps a text that does not parse apart from a problem found by the record reader.
  if (!parsed) return std::unexpected("not JSON: " + parsed.error());
  // The notes are passed by address, so `parsed` has to live until read_json returns.
  return support::read_json<Order>(parsed->value, support::ReadContext{&parsed->repeated, overlong});
}

TEST(JsonRecordTest, ReadsObjectsInAnyOrderSkippingUnknownKeys) {
  // Unknown keys before, between and after the fields, in byte order and not.
  auto order = read_order(
      R"({"zz":[{"name":1}],"small":-128,"a":null,"port":65535,"m":{"x":1},"name":"N","lines":[{"id":"l"}],)"
      R"("by_id":{"b":["b",2]},"rush":false})");
  ASSERT_TRUE(order) << order.error();
  EXPECT_EQ(order->name, "N");
  // 65535 and the -128 below are the outermost values of their types; -129 is refused in the error
  // table further down.
  EXPECT_EQ(order->port, 65535);
  EXPECT_FALSE(order->rush);
  EXPECT_FALSE(order->note);
  EXPECT_EQ(order->lines, (std::vector<Line>{{"l", std::nullopt}}));
  // This value was given as the array ["b",2], while the one in `lines` was an object: either form
  // gives a Line.
  EXPECT_EQ(order->by_id.at("b"), (Line{"b", 2}));
  EXPECT_EQ(order->small, -128);

  auto defaults = read_order(R"({"port":1,"name":"N","note":null})");
  ASSERT_TRUE(defaults) << defaults.error();
  // An explicit null for note and a missing key give the same result, and the other absent fields
  // keep their member initialisers.
  EXPECT_EQ(*defaults, (Order{"N", 1, true, std::nullopt, {}, {}, -1}));
}

TEST(JsonRecordTest, TellsTheFirstProblemInTheReadersWords) {
  // Each row pairs a text with its exact message. An integer outside the field's range is an
  // "invalid value", but a number written with a fraction or exponent is an "invalid type", even a
  // whole one such as 1.0 or 1e2. 9223372036854775808 is one above the largest int64_t and is
  // still reported as an integer.
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"("x")", "invalid type: string \"x\", expected struct Order"},
      {R"({"port":1})", "missing field `name`"},
      {R"({})", "missing field `name`"},
      // A value's own problem comes before the record's missing field.
      {R"({"port":"1"})", "invalid type: string \"1\", expected u16"},
      {R"({"name":"N","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"name":"N","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"name":"N","port":1.0})", "invalid type: floating point `1.0`, expected u16"},
      {R"({"name":"N","port":1e2})", "invalid type: floating point `100.0`, expected u16"},
      {R"({"name":"N","port":1,"small":128})", "invalid value: integer `128`, expected i8"},
      {R"({"name":"N","port":1,"small":-129})", "invalid value: integer `-129`, expected i8"},
      {R"({"name":"N","port":1,"rush":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"N","port":1,"lines":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"N","port":1,"lines":[{"qty":1}]})", "missing field `id`"},
      {R"({"name":"N","port":1,"lines":[7]})", "invalid type: integer `7`, expected struct Line"},
      {R"({"name":"N","port":1,"lines":[["a",9223372036854775808]]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"N","port":1,"by_id":[]})", "invalid type: sequence, expected a map"},
      {R"({"name":"N","port":1,"by_id":{"a":{}}})", "missing field `id`"},
      // Repeated fields are refused where the parse noted them, at any depth.
      {R"({"name":"N","port":1,"name":"M"})", "duplicate field `name`"},
      {R"({"name":"N","port":1,"lines":[{"id":"a","qty":1,"qty":2}]})", "duplicate field `qty`"},
      // Arrays: one value per field in declared order.
      {R"(["N"])", "invalid length 1, expected struct Order with 7 elements"},
      {R"([])", "invalid length 0, expected struct Order with 7 elements"},
      {R"(["N",1,true,null,[],{},0,"x"])", "invalid length 8, expected fewer elements in array"},
      {R"(["N",1,true,null,[],{},0,"x",2])", "invalid length 9, expected fewer elements in array"},
      {R"(["N",1,true,null,[[]]])", "invalid length 0, expected struct Line with 2 elements"},
      {R"(["N",1,true,null,[["a",1,2]]])", "invalid length 3, expected fewer elements in array"},
      // ... and each value is read before the array's length is judged.
      {R"(["N","1",true,null,[],{},0,"x"])", "invalid type: string \"1\", expected u16"},
  };
  for (const auto& [text, message] : cases) {
    auto order = read_order(text);
    ASSERT_FALSE(order) << text;
    EXPECT_EQ(order.error(), message) << text;
  }
  // The same eight values were refused above with "fewer elements in array"; this choice names the
  // expected count instead. The second call shows that it reaches nested records too, where a Line
  // expects 2.
  EXPECT_EQ(read_order(R"(["N",1,true,null,[],{},0,"x"])", support::Overlong::elements_in_sequence).error(),
            "invalid length 8, expected 7 elements in sequence");
  EXPECT_EQ(read_order(R"(["N",1,true,null,[["a",1,2]]])", support::Overlong::elements_in_sequence).error(),
            "invalid length 3, expected 2 elements in sequence");
}

TEST(JsonRecordTest, ArraysMayEndEarlyWhereFieldsHaveDefaults) {
  // name and port are the two required fields and come first, so two values are enough; one value
  // is refused in the error table.
  auto shortest = read_order(R"(["N",8])");
  ASSERT_TRUE(shortest) << shortest.error();
  EXPECT_EQ(*shortest, (Order{"N", 8, true, std::nullopt, {}, {}, -1}));
  // `lines` mixes both forms, and ["a"] may stop before qty because qty is optional.
  auto full = read_order(R"(["N",8,false,"n",[["a"],{"id":"b","qty":null}],{"k":["k",-3]},5])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (Order{"N", 8, false, "n", {{"a", std::nullopt}, {"b", std::nullopt}}, {{"k", {"k", -3}}}, 5}));
}

TEST(JsonRecordTest, RepeatedKeysCountOnlyForFieldsAndOnlyWhereNoted) {
  // An unknown key given twice is skipped like one given once.
  EXPECT_TRUE(read_order(R"({"x":1,"x":2,"name":"N","port":1})"));
  // A value without notes keeps the last member, as a plain parse does.
  auto plain = support::read_json<Order>(Json::parse(R"({"name":"N","port":1,"name":"M"})"));
  // No ReadContext was passed, so the reader cannot know of the first name. The same repeat read
  // through read_order is refused as a duplicate field.
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "M");
}

TEST(JsonRecordTest, AKeyGivenTwiceInAMapKeepsTheLastValueButReadsEveryOne) {
  auto kept = read_order(R"({"name":"N","port":1,"by_id":{"a":["first"],"b":["b"],"a":["last",1]}})");
  // The earlier ["first"] is valid, so it is read and then replaced; a size of 2 shows that "a"
  // counts once.
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->by_id.at("a"), (Line{"last", 1}));
  EXPECT_EQ(kept->by_id.size(), 2u);
  // Each earlier value fails in its own way: wrong type, missing id, repeated id, a fraction for
  // qty. The last value ["last"] is valid, so the refusal can come only from reading the value
  // that would be replaced.
  for (const char* earlier : {R"(7)", R"({"qty":1})", R"({"id":"a","id":"a"})", R"(["a",1.5])"}) {
    const std::string text =
        std::string(R"({"name":"N","port":1,"by_id":{"a":)") + earlier + R"(,"a":["last"]}})";
    EXPECT_FALSE(read_order(text)) << text;
  }
}

TEST(JsonRecordTest, WritesEveryFieldInDeclaredOrderAndReadsItBack) {
  // The name mixes a non-ASCII letter, which is written as it is, with quotes and a newline, which
  // must be escaped.
  const Order order{"Crème \"x\"\n", 9, false, std::nullopt, {{"a", -5}}, {{"z", {"z", std::nullopt}}}, 0};
  const std::string text = support::json_text(order);
  EXPECT_EQ(text,
            "{\"name\":\"Crème \\\"x\\\"\\n\",\"port\":9,\"rush\":false,\"note\":null,\"lines\":[{\"id\":\"a\","
            "\"qty\":-5}],\"by_id\":{\"z\":{\"id\":\"z\",\"qty\":null}},\"small\":0}");
  // The null written for note and qty reads back as std::nullopt, so the round trip gives an equal
  // Order.
  EXPECT_EQ(read_order(text), order);

  const Json value = support::to_json(order);
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  // to_json builds an object whose keys iterate in sorted order; the declared order is seen in the
  // text of json_text.
  EXPECT_EQ(keys, (std::vector<std::string>{"by_id", "lines", "name", "note", "port", "rush", "small"}));
  EXPECT_EQ(support::dump_compact(value["lines"]), R"([{"id":"a","qty":-5}])");
  EXPECT_TRUE(value["note"].is_null());
}

TEST(JsonRecordTest, OmittedFieldsAreWrittenOnlyWhenTheyHoldAValue) {
  using record_test::Queue;
  // The third queue has an empty string as its connection, which is still a value and is written;
  // std::nullopt is what leaves a key out.
  const std::vector<Queue> queues{{"Bar", "usb", 80}, {"Kitchen", std::nullopt, 58}, {"Office", "", std::nullopt}};
  const std::string text = support::json_text(queues);
  EXPECT_EQ(text, R"([{"name":"Bar","connection":"usb","width":80},{"name":"Kitchen","width":58},)"
                  R"({"name":"Office","connection":""}])");
  EXPECT_EQ(support::read_json_text<std::vector<Queue>>(text), queues);
  const Json value = support::to_json(queues);
  // to_json must follow the same rule as the text: the key is absent, not present with null.
  EXPECT_FALSE(value[1].contains("connection"));
  EXPECT_FALSE(value[2].contains("width"));
  EXPECT_EQ(value[2]["connection"], "");
  // Read as optional fields: null is absent too.
  EXPECT_EQ(support::read_json_text<Queue>(R"({"name":"X","connection":null})"), (Queue{"X", std::nullopt, std::nullopt}));
}

}  // namespace
