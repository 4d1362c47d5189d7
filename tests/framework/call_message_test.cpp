/*
 * Checks how a call message, a JSON object with key, cmd and args, is split into a command and its
 * arguments. Arguments of a command marked as reading text stay raw JSON text; for others they
 * become a Json value with notes of repeated keys. The first test takes the two steps by hand,
 * parse_call_message and then take_call_args. The second uses read_keyed_call, which also compares
 * the key and tells a message to ignore from one to refuse.
 */
#include "framework/core/call_message.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "framework/core/app.hpp"
#include "framework/core/command.hpp"
#include "framework/headless/headless_backend.hpp"

namespace {

using fw::Json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The text must fail to parse, since only then is there an error to take. Asking the parser for
// the expected words keeps the cases right when its wording changes.
std::string whole_parse_error(const std::string& text) { return support::parse_json_noting_repeats(text).error(); }

// "t" reads its arguments from text; every other command reads their value.
void unused_start(fw::NativeCall&) {}
// The last field, true, marks t as reading text. No test here starts a command, so the function
// only fills its place.
constexpr std::array kRows{fw::CommandEntry{"t", fw::Runs::Inline, &unused_start, true}};
constexpr fw::CommandSet kCommands{kRows};

TEST(CallMessage, ArgumentsStayTextOnlyForACommandThatReadsText) {
  auto app = fw::Builder{}.commands(kCommands).build(fw::AppContext{}, std::make_unique<fw::HeadlessBackend>()).value();
  struct Case {
    const char* message;
    const char* command;
    std::optional<std::string> text;  // else the value, in compact form
    std::string value;
  };
  // u is missing from kCommands, yet its message is parsed and a value built: whether a command
  // exists is not decided at this step.
  const Case cases[] = {
      {R"j({"key":"k","cmd":"t","args":{"a":[1]}})j", "t", R"j({"a":[1]})j", ""},
      {R"j({"cmd":"u","args":{"a":1,"a":2}})j", "u", std::nullopt, R"j({"a":2})j"},
      // The last "cmd" names the command: text kept for another is built.
      {R"j({"cmd":"t","args":[1,{"b":2}],"cmd":"u"})j", "u", std::nullopt, R"j([1,{"b":2}])j"},
      {R"j({"cmd":"t"})j", "t", std::nullopt, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto message = fw::parse_call_message(*app, c.message);
    ASSERT_TRUE(message) << message.error().error;
    fw::NativeCall call;
    call.command = message->parsed.value["cmd"].get<std::string>();
    ASSERT_EQ(call.command, c.command);
    ASSERT_TRUE(fw::take_call_args(*app, c.message, *message, call, "not JSON: "));
    if (c.text) {
      const auto* text = std::get_if<fw::ArgsText>(&call.body);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->text(), *c.text);
      continue;
    }
    const Json* value = std::get_if<Json>(&call.body);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(support::dump_compact(*value), c.value);
  }

  // The notes of repeated keys come with a value built from kept text.
  const std::string text = R"j({"cmd":"t","args":{"a":1,"a":2},"cmd":"u"})j";
  auto message = fw::parse_call_message(*app, text);
  ASSERT_TRUE(message);
  fw::NativeCall call;
  call.command = "u";
  ASSERT_TRUE(fw::take_call_args(*app, text, *message, call, "not JSON: "));
  // The key a comes twice: 2 stays in the value, and the 1 before it is the one earlier entry.
  EXPECT_EQ(call.repeated_keys.earlier(std::get<Json>(call.body)).size(), 1u);
}

TEST(CallMessage, EveryMessageWithTheKeyIsAnsweredAndNoOther) {
  auto app = fw::Builder{}.commands(kCommands).build(fw::AppContext{}, std::make_unique<fw::HeadlessBackend>()).value();
  // Arrays at the full limit; the message's own object around them adds one level, which makes it
  // too deep.
  const std::string deep = nested_arrays(support::kJsonNestingLimit);
  const std::string cut = R"({"key":"K","cmd":"u","args":[1,)";
  // In a raw string the JSON really holds a backslash and an a, which is no valid JSON escape.
  const std::string kept_no_json = R"({"key":"K","cmd":"t","args":"\a","cmd":"u"})";
  // Answered with why they cannot be read.
  struct Refused {
    std::string message;
    std::string error;
  };
  const Refused refused[] = {
      {cut, "the message is not JSON: " + whole_parse_error(cut)},
      {R"({"key":"K","cmd":"t","args":)" + deep + "}", "the message is not JSON: nesting too deep"},
      {R"({"key":"K","cmd":"u","args":)" + deep + "}", "the message is not JSON: nesting too deep"},
      // Not kept at the end, an earlier "args" is still the message's.
      {R"({"key":"K","cmd":"t","args":"\a","args":{}})",
       "the message is not JSON: " + whole_parse_error(R"({"key":"K","cmd":"t","args":"\a","args":{}})")},
      // Kept for "t", then built for the last "cmd": refused as the whole message.
      {kept_no_json, "the message is not JSON: " + whole_parse_error(kept_no_json)},
      {R"({"key":"K","args":{}})", R"(the message has no text "cmd")"},
      {R"({"key":"K","cmd":1})", R"(the message has no text "cmd")"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.message.substr(0, 60));
    // The outer optional is empty when the message is to be left unanswered; inside it is either
    // the call or the error to answer with.
    auto read = fw::read_keyed_call(*app, c.message, "K");
    ASSERT_TRUE(read.has_value());
    ASSERT_FALSE(read->has_value());
    EXPECT_EQ(read->error(), c.error);
  }

  // Without the key among the members read: left unanswered.
  const std::string no_key[] = {
      "not JSON",
      R"(["K"])",
      R"({"key":"k","cmd":"u","args":[1,)",
      R"({"cmd":"u","args":[1,],"key":"K"})",
      R"({"key":"K","key":"k","cmd":"u"})",
      R"({"key":1,"cmd":"u"})",
      R"({"cmd":"u","args":{}})",
  };
  // In the fourth message the bad comma comes before the key, so the key is never reached. In the
  // fifth the later key, k, wins over K.
  for (const std::string& message : no_key) {
    SCOPED_TRACE(message);
    EXPECT_FALSE(fw::read_keyed_call(*app, message, "K").has_value());
  }

  auto kept = fw::read_keyed_call(*app, R"({"key":"K","cmd":"t","args":{"a":[1]}})", "K");
  // Both layers are checked before they are read through: first that there is an answer, then that
  // it is a call and not an error.
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->command, "t");
  ASSERT_NE(std::get_if<fw::ArgsText>(&(*kept)->body), nullptr);
  EXPECT_EQ(std::get<fw::ArgsText>((*kept)->body).text(), R"({"a":[1]})");
  auto built = fw::read_keyed_call(*app, R"({"key":"K","cmd":"u","args":{"a":1,"a":2}})", "K");
  ASSERT_TRUE(built && *built);
  EXPECT_EQ((*built)->command, "u");
  EXPECT_EQ(support::dump_compact(std::get<Json>((*built)->body)), R"({"a":2})");
  EXPECT_EQ((*built)->repeated_keys.earlier(std::get<Json>((*built)->body)).size(), 1u);
}

}  // namespace
