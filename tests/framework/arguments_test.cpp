/*
 * Tests how named arguments are read out of a command call: missing keys, null, JSON types,
 * integer ranges and records with their own reader. A call is built directly with a command name
 * and a body, and nothing is dispatched or answered. The reader returns either the value or an
 * error text that starts with the key and the command and ends with the reason. Many tests compare
 * that text whole, so a change of wording breaks them.
 */
#include "framework/core/arguments.hpp"

#include <gtest/gtest.h>

#include "common/reply_capture.hpp"

namespace {

using fw::Json;
using testing_support::make_call;

// The reply channel is left empty because these tests do not answer the call.
fw::NativeCall call_with(std::string command, Json body) { return make_call(std::move(command), std::move(body), {}); }

TEST(ReadArgument, MissingRequiredKeyHasTheBridgeText) {
  auto call = call_with("serial_write", Json::object());
  auto port = fw::read_argument<std::string>(call, "port");
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(),
            "invalid args `port` for command `serial_write`: command serial_write missing required key port");
}

// A body of bytes is an error even for an optional argument: it is not taken as a call in which
// the argument is absent.
TEST(ReadArgument, RawBodyHoldsNoNamedArguments) {
  auto call = make_call("print_raw", fw::RawBody{1, 2, 3}, {});
  for (bool optional : {false, true}) {
    std::string error = optional ? fw::read_optional_argument<std::string>(call, "target").error()
                                 : fw::read_argument<Json>(call, "target").error();
    EXPECT_EQ(error,
              "invalid args `target` for command `print_raw`: command print_raw expected a value for key target "
              "but the IPC call used a bytes payload");
  }
}

// Null, an array and a string are treated like an object without the key: a required argument is
// missing, an optional one is absent without an error. The string "port" equals the key and still
// does not count as one.
TEST(ReadArgument, BodyThatIsNoObjectMeansMissing) {
  for (Json body : {Json(), Json::array({1}), Json("port")}) {
    auto call = call_with("serial_probe", body);
    auto port = fw::read_argument<std::string>(call, "port");
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(),
              "invalid args `port` for command `serial_probe`: command serial_probe missing required key port");
    auto optional = fw::read_optional_argument<std::string>(call, "port");
    // Two layers are tested: the outer result says that reading succeeded, the inner one that no
    // value was given.
    ASSERT_TRUE(optional);
    EXPECT_FALSE(*optional);
  }
}

struct IntegerCase {
  const char* json;
  bool u16_ok;
  bool u32_ok;
  bool u64_ok;
};

TEST(ReadArgument, NumbersAreIntegersWithinRange) {
  // The limits are tried from both sides: 65535 fits u16 and 70000 does not, 4294967296 is one
  // more than u32 holds, and 18446744073709551615 is the largest u64. 9600.0 and 1e3 are whole in
  // value but are refused, because a point or an exponent makes the JSON number a floating one.
  const IntegerCase cases[] = {
      {"9600", true, true, true},
      {"0", true, true, true},
      {"65535", true, true, true},
      {"70000", false, true, true},
      {"4294967296", false, false, true},
      {"18446744073709551615", false, false, true},
      {"-1", false, false, false},
      {"9600.5", false, false, false},
      {"9600.0", false, false, false},
      {"1e3", false, false, false},
      {"\"9600\"", false, false, false},
      {"true", false, false, false},
      {"null", false, false, false},
      {"[9600]", false, false, false},
  };
  for (const auto& c : cases) {
    auto body = Json::object();
    // Parsing the text keeps the spelling of the number, which decides whether it becomes an
    // integer or a floating value.
    body["n"] = Json::parse(c.json);
    auto call = call_with("cmd", body);
    EXPECT_EQ(bool(fw::read_argument<std::uint16_t>(call, "n")), c.u16_ok) << c.json;
    EXPECT_EQ(bool(fw::read_argument<std::uint32_t>(call, "n")), c.u32_ok) << c.json;
    EXPECT_EQ(bool(fw::read_argument<std::uint64_t>(call, "n")), c.u64_ok) << c.json;
  }
}

// A value of the wrong kind is an "invalid type", an integer out of range an "invalid value", as
// with -5 for u32. The number is printed from its parsed form, so 1e3 appears as 1000.0.
TEST(ReadArgument, RefusalsNameKeyCommandAndReason) {
  struct Case {
    const char* json;
    const char* reason;
  };
  const Case cases[] = {
      {"9600.5", "invalid type: floating point `9600.5`, expected u32"},
      {"\"9600\"", "invalid type: string \"9600\", expected u32"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32"},
      {"-5", "invalid value: integer `-5`, expected u32"},
  };
  for (const auto& c : cases) {
    auto call = call_with("serial_write", Json{{"baudRate", Json::parse(c.json)}});
    auto baud = fw::read_argument<std::uint32_t>(call, "baudRate");
    ASSERT_FALSE(baud) << c.json;
    EXPECT_EQ(baud.error(), std::string("invalid args `baudRate` for command `serial_write`: ") + c.reason);
  }
  // A value that is present but does not fit is an error for an optional argument too, and is not
  // taken as absent.
  auto call = call_with("lan_hub_start", Json{{"port", 70000}});
  EXPECT_EQ(fw::read_optional_argument<std::uint16_t>(call, "port").error(),
            "invalid args `port` for command `lan_hub_start`: invalid value: integer `70000`, expected u16");
}

// Null means absent to the optional reader. The required reader passes it on to the type, so a
// string refuses it while Json accepts it.
TEST(ReadArgument, NullIsAbsentForOptionalArgumentsOnly) {
  auto call = call_with("print_pdf", Json{{"printer_name", nullptr}, {"target", nullptr}});
  auto name = fw::read_optional_argument<std::string>(call, "printer_name");
  ASSERT_TRUE(name);
  EXPECT_FALSE(*name);
  EXPECT_FALSE(fw::read_argument<std::string>(call, "printer_name"));
  // A required argument of any type takes null as a value.
  auto target = fw::read_argument<Json>(call, "target");
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->is_null());
}

TEST(ReadArgument, BytesAndArrays) {
  auto call = call_with("serial_write", Json{{"data", {0, 27, 255}}, {"bad", {1, 256}}, {"texts", {"a", "b"}}});
  auto data = fw::read_argument<std::vector<std::uint8_t>>(call, "data");
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, (std::vector<std::uint8_t>{0, 27, 255}));
  // 256 is one more than a byte holds, and a single such element fails the whole array. The error
  // gives the element's value but not its place.
  EXPECT_EQ(fw::read_argument<std::vector<std::uint8_t>>(call, "bad").error(),
            "invalid args `bad` for command `serial_write`: invalid value: integer `256`, expected u8");
  auto texts = fw::read_argument<std::vector<std::string>>(call, "texts");
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->size(), 2u);
  EXPECT_FALSE(fw::read_argument<std::vector<std::string>>(call, "data"));
}

// A record is read through its static from_json, which returns the value or a plain reason; the
// argument reader adds the key and command in front.
struct Point {
  int x = 0;
  static std::expected<Point, std::string> from_json(const Json& j) {
    // The checks run from left to right, so x is looked up just in an object that has it, and its
    // type is known before get<int>().
    if (!j.is_object() || !j.contains("x") || !j["x"].is_number_integer()) {
      return std::unexpected(std::string("expected a point"));
    }
    return Point{j["x"].get<int>()};
  }
};

// The value 1 is no object, so the record's reader refuses it and its reason appears unchanged
// after the usual prefix.
TEST(ReadArgument, RecordsUseTheirOwnReader) {
  auto call = call_with("cmd", Json{{"p", {{"x", 3}}}, {"q", 1}});
  EXPECT_EQ(fw::read_argument<Point>(call, "p")->x, 3);
  EXPECT_EQ(fw::read_argument<Point>(call, "q").error(), "invalid args `q` for command `cmd`: expected a point");
}

}  // namespace
