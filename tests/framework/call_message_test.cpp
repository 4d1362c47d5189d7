#include "framework/core/call_message.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "framework/core/app.hpp"
#include "framework/headless/headless_backend.hpp"

namespace {

using fw::Json;

TEST(CallMessage, ArgumentsStayTextOnlyForACommandThatReadsText) {
  auto app = fw::Builder{}
                 .args_text_commands([](std::string_view command) { return command == "t"; })
                 .build(fw::AppContext{}, std::make_unique<fw::HeadlessBackend>())
                 .value();
  struct Case {
    const char* message;
    const char* command;
    std::optional<std::string> text;  // else the value, in compact form
    std::string value;
  };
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
    ASSERT_TRUE(message) << message.error();
    fw::NativeCall call;
    call.command = message->parsed.value["cmd"].get<std::string>();
    ASSERT_EQ(call.command, c.command);
    ASSERT_TRUE(fw::take_call_args(*app, *message, call));
    if (c.text) {
      const auto* text = std::get_if<fw::ArgsText>(&call.body);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->text, *c.text);
      continue;
    }
    const Json* value = std::get_if<Json>(&call.body);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(support::dump_compact(*value), c.value);
  }

  // The notes of repeated keys come with a value built from kept text.
  auto message = fw::parse_call_message(*app, R"j({"cmd":"t","args":{"a":1,"a":2},"cmd":"u"})j");
  ASSERT_TRUE(message);
  fw::NativeCall call;
  call.command = "u";
  ASSERT_TRUE(fw::take_call_args(*app, *message, call));
  EXPECT_EQ(call.repeated_keys.earlier(std::get<Json>(call.body)).size(), 1u);
}

}  // namespace
