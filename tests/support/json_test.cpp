#include "support/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/unicode.hpp"

namespace {

using support::dump_compact;
using support::Json;
using support::kJsonNestingLimit;
using support::parse_json;

std::string nested(std::size_t depth, char open, char close, std::string_view inner) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) {
    text.push_back(open);
    if (open == '{') text += "\"k\":";
  }
  text += inner;
  text.append(depth, close);
  return text;
}

TEST(ParseJson, NestingLimitCountsArraysAndObjects) {
  struct Case {
    char open;
    char close;
    std::size_t depth;
    bool accepted;
  };
  const Case cases[] = {
      {'[', ']', kJsonNestingLimit, true},
      {'[', ']', kJsonNestingLimit + 1, false},
      {'{', '}', kJsonNestingLimit, true},
      {'{', '}', kJsonNestingLimit + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.open) + " depth " + std::to_string(c.depth));
    const auto result = parse_json(nested(c.depth, c.open, c.close, "1"));
    EXPECT_EQ(result.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(result.error(), "nesting too deep");
    }
  }
}

TEST(ParseJson, MixedNestingAndACustomLimit) {
  EXPECT_TRUE(parse_json(R"([{"a":[{"b":1}]}])", 4).has_value());
  EXPECT_FALSE(parse_json(R"([{"a":[{"b":1}]}])", 3).has_value());
  EXPECT_TRUE(parse_json("7", 0).has_value());
  EXPECT_FALSE(parse_json("[]", 0).has_value());
  // Siblings do not add up: only the depth at any one point counts.
  EXPECT_TRUE(parse_json("[[1],[2],[3],[4]]", 2).has_value());
}

TEST(ParseJson, BracketsInsideStringsDoNotCount) {
  const std::string many_brackets(1000, '[');
  const std::string text = "[\"" + many_brackets + "\", \"\\\"[[[[\", \"\\\\\", [\"{{{\"]]";
  const auto result = parse_json(text, 2);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)[0].get<std::string>(), many_brackets);
  EXPECT_EQ((*result)[1].get<std::string>(), "\"[[[[");
  EXPECT_EQ((*result)[2].get<std::string>(), "\\");
}

TEST(ParseJson, EscapedBackslashEndsTheString) {
  // After "\\\\" the next quote closes the string, so the brackets that
  // follow are real nesting and must be counted.
  EXPECT_FALSE(parse_json(R"(["\\", [[1]]])", 2).has_value());
  EXPECT_TRUE(parse_json(R"(["\\", [[1]]])", 3).has_value());
}

TEST(ParseJson, AcceptsOneTextWithSurroundingWhiteSpace) {
  const auto result = parse_json(" \n\t{\"b\": [1, 2.5, null], \"a\": \"\u00E9\"}\r\n ");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(dump_compact(*result), "{\"a\":\"\u00E9\",\"b\":[1,2.5,null]}");
}

TEST(ParseJson, RefusesInvalidInputWithATextInsteadOfThrowing) {
  const std::string_view refused[] = {
      "",
      "   ",
      "{} {}",
      "[1] x",
      "[1,]",
      "{'a':1}",
      "[1",
      "\"\xC3\"",             // truncated UTF-8 inside a string
      "\"\xED\xA0\x80\"",     // surrogate inside a string
      "[\"\xFF\"]",
      "// comment\n1",
  };
  for (const std::string_view text : refused) {
    const auto result = parse_json(text);
    ASSERT_FALSE(result.has_value()) << testing::PrintToString(std::string(text));
    EXPECT_FALSE(result.error().empty());
    EXPECT_TRUE(support::is_valid_utf8(result.error())) << result.error();
  }
}

TEST(DumpCompact, ReplacesInvalidUtf8InsteadOfThrowing) {
  Json value = Json::object();
  value["text"] = std::string("a\xFF" "b");
  value["\xC3"] = 1;
  EXPECT_EQ(dump_compact(value), "{\"text\":\"a\uFFFDb\",\"\uFFFD\":1}");
}

}  // namespace
