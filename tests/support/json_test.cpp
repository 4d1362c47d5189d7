/*
 * Checks JSON parsing and compact writing, largely by comparison. parse_json and dump_compact are
 * held against the library's own Json::parse and dump, and parse_json_keeping_member, which leaves
 * one top member as raw text, against a parse of the whole text. In between, the tests cover the
 * nesting limit and the notes about repeated keys, which are looked up by the object that held
 * them. Parsers return refusals as values, so the tests check for success before they use a
 * result.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/unicode.hpp"

namespace {

using support::dump_compact;
using support::Json;
using support::kJsonNestingLimit;
using support::parse_json;

// Opens `depth` levels, puts `inner` in the middle and closes them all. An object level also needs
// a key, so depth 2 with '{' and "1" gives {"k":{"k":1}}. The repeated "k" sits in different
// objects and is no duplicate.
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
  // The limit is inclusive: a text exactly that deep passes and one level more is refused, for
  // both kinds of bracket.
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
  // Four levels: array, object, array, object. The innermost 1 adds none, so a limit of 4 passes
  // and 3 does not.
  EXPECT_TRUE(parse_json(R"([{"a":[{"b":1}]}])", 4).has_value());
  EXPECT_FALSE(parse_json(R"([{"a":[{"b":1}]}])", 3).has_value());
  // A bare scalar has depth 0, while even an empty array is one level.
  EXPECT_TRUE(parse_json("7", 0).has_value());
  EXPECT_FALSE(parse_json("[]", 0).has_value());
  // Siblings do not add up: only the depth at any one point counts.
  EXPECT_TRUE(parse_json("[[1],[2],[3],[4]]", 2).has_value());
}

TEST(ParseJson, BracketsInsideStringsDoNotCount) {
  // The real nesting is two: the outer array and its last element. The second string begins with
  // an escaped quote; a scanner that took it for the end would count the four brackets behind it.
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
  // The text gave "b" first; the object writes its keys sorted.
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
    // The message must be valid UTF-8 even when the input was not, so it cannot simply repeat
    // bytes such as 0xFF.
    EXPECT_TRUE(support::is_valid_utf8(result.error())) << result.error();
  }
}

TEST(DumpCompact, ReplacesInvalidUtf8InsteadOfThrowing) {
  Json value = Json::object();
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  value["text"] = std::string("a\xFF" "b");
  // Keys are repaired as well: the lone lead byte becomes one U+FFFD.
  value["\xC3"] = 1;
  EXPECT_EQ(dump_compact(value), "{\"text\":\"a\uFFFDb\",\"\uFFFD\":1}");
}

TEST(DumpCompact, WritesWhatTheLibraryWrites) {
  // The explicit lengths keep NULs that a plain literal would end at: 12 takes the eleven listed
  // characters and the literal's closing NUL, and 10 spans "nul", the NUL and "inside". The
  // numbers include both integer extremes, negative zero and NaN, for which JSON has no number.
  const Json values[] = {
      Json(),
      Json(true),
      Json(false),
      Json(0),
      Json(-1),
      Json(std::numeric_limits<std::int64_t>::min()),
      Json(std::numeric_limits<std::uint64_t>::max()),
      Json(2.5),
      Json(-0.0),
      Json(1e300),
      Json(0.1),
      Json(std::numeric_limits<double>::quiet_NaN()),
      Json(""),
      Json(std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f", 12)),
      Json(std::string("nul\0inside", 10)),
      Json("caf\u00e9 \u20ac \U0001F600"),
      Json::array(),
      Json::object(),
      Json::parse(R"({"b":[1,{"x":null,"a":"q\"uote"}],"a":{},"":[[]],"\n":"k"})"),
  };
  for (const Json& value : values) {
    // An indent of -1 asks the library for its compact form, and the replace handler matches how
    // dump_compact treats invalid UTF-8.
    EXPECT_EQ(dump_compact(value), value.dump(-1, ' ', false, Json::error_handler_t::replace)) << value.dump();
  }
}

TEST(JsonStringLength, IsTheLengthOfTheWrittenString) {
  using namespace std::string_literals;
  // The s suffix keeps the whole length of texts with a NUL inside; the fourth even ends in one.
  const std::string texts[] = {
      "",
      "plain text longer than eight bytes",
      "\"\\/\b\f\n\r\t\x01\x1f\x7f"s,
      "nul\0inside and after the eighth byte\0"s,
      "caf\u00e9 \u20ac \U0001F600 \"quoted\" across blocks\n",
  };
  for (const std::string& text : texts) {
    std::string written;
    // Asserted because the length below means something only if the text was written completely.
    ASSERT_TRUE(support::append_json_string_if_valid(written, text));
    // Escapes make the written form longer than the text, a newline for example taking more than
    // one character, so text.size() would not do.
    EXPECT_EQ(support::json_string_length(text), written.size()) << written;
  }
}

TEST(ParseJson, AcceptsAndReadsWhatTheLibraryDoes) {
  // No row states a result, because the library's verdict is the expected one, so valid and
  // invalid texts can be mixed freely. 18446744073709551615 is the largest unsigned 64-bit integer
  // and -9223372036854775808 the smallest signed one; their neighbours further out no longer fit
  // an integer type. The UTF-8 rows pair the first or last valid sequence of a range with one just
  // beyond it.
  const std::string texts[] = {
      // numbers: unsigned without a sign, signed with one, floats beyond
      "0", "-0", "7", "-7", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1.5", "-0.0", "1e3", "1E+2", "2e-3", "1e400", "-1e400", "1e-400", "0.1",
      "123456789012345678901234567890", "01", "1.", ".5", "+1", "-", "1e", "1e+", "0x1", "-a", "1.5.2",
      // literals and structure
      "true", "false", "null", "tru", "nul", "trueX", "[]", "{}", "[1,2]", "[1,]", "[,1]", "{\"a\":1,}",
      "{\"a\" 1}", "{1:2}", "{\"a\":1 \"b\":2}", "[1 2]", "[[[]]]", "{\"a\":{\"b\":[{}]}}", "[1]]", "]", "",
      " \t\n\r 1 \t\n\r ", "\f1", "1 2", "{\"a\":1,\"a\":2}",
      // byte-order mark
      "\xEF\xBB\xBF[1]", "\xEF\xBB[1]", " \xEF\xBB\xBF[1]",
      // strings
      R"("")", R"("plain text")", R"("\"\\\/\b\f\n\r\t")", R"("\u0041\u00e9\u20AC")", R"("\u0000")",
      R"("\ud83d\ude00")", R"("\ud83d")", R"("\ud83dx")", R"("\ud83d\u0041")", R"("\ude00")", R"("\u12")",
      R"("\u12G4")", R"("\x")", "\"unterminated", "\"tab\there\"", std::string("\"nul\0\"", 6),
      "\"caf\xC3\xA9\"", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xE0\x80\x80\"",
      "\"\xE0\xA0\x80\"", "\"\xED\x9F\xBF\"", "\"\xED\xA0\x80\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF0\x90\x80\x80\"",
      "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\xC3\"", "\"\x80\"",
      "\"a long plain run of text that crosses several eight-byte blocks \\n then more\"",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    // With exceptions switched off, the library marks a text it refuses as discarded instead of
    // throwing.
    const Json library = Json::parse(text, nullptr, false);
    const auto ours = parse_json(text);
    ASSERT_EQ(ours.has_value(), !library.is_discarded());
    if (!ours) {
      EXPECT_FALSE(ours.error().empty());
      continue;
    }
    // Compared apart from the text, since 7 is written the same whether it is held as signed,
    // unsigned or neither checked.
    EXPECT_EQ(ours->type(), library.type());
    EXPECT_EQ(ours->dump(-1, ' ', false, Json::error_handler_t::replace),
              library.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

}  // namespace

namespace {

using support::parse_json_noting_repeats;

TEST(ParseJsonNotingRepeats, KeepsTheLastMemberAndNotesTheEarlierOnes) {
  auto parsed = parse_json_noting_repeats(R"({"a":1,"b":[{"c":1,"c":2,"c":3}],"a":{"d":4}})");
  ASSERT_TRUE(parsed) << parsed.error();
  const Json& top = parsed->value;
  EXPECT_EQ(dump_compact(top), R"({"a":{"d":4},"b":[{"c":3}]})");
  // Notes hold the values that a later member replaced, in text order. The top object lost 1 to
  // {"d":4}; the inner one lost 1 and then 2 to 3.
  auto earlier_top = parsed->repeated.earlier(top);
  ASSERT_EQ(earlier_top.size(), 1u);
  EXPECT_EQ(earlier_top[0].key, "a");
  EXPECT_EQ(earlier_top[0].value, 1);
  auto earlier_c = parsed->repeated.earlier(top["b"][0]);
  ASSERT_EQ(earlier_c.size(), 2u);
  EXPECT_EQ(earlier_c[0].value, 1);
  EXPECT_EQ(earlier_c[1].value, 2);
  // Notes belong to the object that held the repeated key. Neither the new value of "a" nor the
  // array around the inner object has any.
  EXPECT_TRUE(parsed->repeated.earlier(top["a"]).empty());
  EXPECT_TRUE(parsed->repeated.earlier(top["b"]).empty());

  // Only the listed keys are looked for: "x" does not occur in the inner object and "c" is
  // repeated there. The top object repeats "a", which is not listed, so it gives nothing.
  const std::string_view keys[] = {"x", "c"};
  EXPECT_EQ(parsed->repeated.first_repeated(top["b"][0], keys), "c");
  EXPECT_FALSE(parsed->repeated.first_repeated(top, keys));

  // The notes follow the value when it is moved.
  support::ParsedJson moved = std::move(*parsed);
  // The lookup starts from moved.value because `top` still refers to the value that was moved
  // from.
  EXPECT_EQ(moved.repeated.earlier(moved.value["b"][0]).size(), 2u);
  EXPECT_TRUE(parse_json_noting_repeats(R"({"a":1,"b":2})")->repeated.empty());
}

TEST(ParseJsonNotingRepeats, WithinKeepsOnlyTheNotesOfOnePart) {
  auto parsed = parse_json_noting_repeats(
      R"({"cmd":"x","cmd":"y","args":{"s":[{"sql":"a","sql":"b"}],"n":{"k":{"m":1,"m":2},"k":3}}})");
  ASSERT_TRUE(parsed) << parsed.error();
  // The part is moved out first, then its notes are picked out, and the rest of the tree is
  // dropped before any lookup, so the kept notes must not depend on anything outside args.
  Json args = std::move(parsed->value["args"]);
  support::RepeatedKeys kept = std::move(parsed->repeated).within(args);
  parsed->value = Json();
  EXPECT_EQ(kept.earlier(args["s"][0]).size(), 1u);
  auto earlier_k = kept.earlier(args["n"]);
  ASSERT_EQ(earlier_k.size(), 1u);
  // Notes inside an earlier value stay with it.
  EXPECT_EQ(kept.earlier(earlier_k[0].value).size(), 1u);

  auto other = parse_json_noting_repeats(R"({"a":1,"a":2,"b":{}})");
  ASSERT_TRUE(other);
  // The repeated "a" belongs to the top object and not to "b", so no note is left.
  EXPECT_TRUE(std::move(other->repeated).within(other->value["b"]).empty());
}

// The page's call messages keep the arguments of some commands as text.
bool command_is_t(const Json& message) {
  // The answer depends on what has been read so far: with "args" ahead of "cmd" there is no
  // command to find yet, and the member is built as usual.
  auto cmd = message.find("cmd");
  return cmd != message.end() && *cmd == "t";
}

TEST(ParseJsonKeepingMember, KeepsTheMembersTextAndBuildsTheRest) {
  // `kept` is the raw text of the last "args", or empty if that member was built; `value` is the
  // compact form of what was built.
  struct Case {
    std::string_view text;
    std::optional<std::string_view> kept;
    std::string_view value;
  };
  // The kept text runs from the first to the last character of the value, without the blanks
  // around it, as the second row shows. When a key repeats, the command known at that moment
  // decides: after "cmd" changes to "u", the second "args" is built and the kept text is given up.
  const Case cases[] = {
      {R"({"cmd":"t","args":{"a":[1,2]},"id":3})", R"({"a":[1,2]})", R"({"cmd":"t","id":3})"},
      {R"({"cmd":"t", "args" :  "x\"y"  })", R"("x\"y")", R"({"cmd":"t"})"},
      {R"({"cmd":"t","args":-1.5e3})", "-1.5e3", R"({"cmd":"t"})"},
      {R"({"cmd":"t","args":null})", "null", R"({"cmd":"t"})"},
      {R"({"cmd":"t","args":[]})", "[]", R"({"cmd":"t"})"},
      {R"({"cmd":"t","args":{}})", "{}", R"({"cmd":"t"})"},
      // Another command, or no command read yet: built.
      {R"({"cmd":"u","args":{"a":1}})", std::nullopt, R"({"args":{"a":1},"cmd":"u"})"},
      {R"({"args":{"a":1},"cmd":"t"})", std::nullopt, R"({"args":{"a":1},"cmd":"t"})"},
      // The last member of the key counts, kept or built.
      {R"({"cmd":"t","args":1,"args":[2]})", "[2]", R"({"cmd":"t"})"},
      {R"({"cmd":"t","args":1,"cmd":"u","args":2})", std::nullopt, R"({"args":2,"cmd":"u"})"},
      {R"({"cmd":"u","args":1,"cmd":"t","args":[3]})", "[3]", R"({"cmd":"t"})"},
      // Only a member of the top object.
      {R"({"cmd":"t","x":{"args":{"b":1}}})", std::nullopt, R"({"cmd":"t","x":{"args":{"b":1}}})"},
      {R"([{"cmd":"t","args":1}])", std::nullopt, R"([{"args":1,"cmd":"t"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = support::parse_json_keeping_member(c.text, "args", command_is_t);
    ASSERT_TRUE(parsed) << parsed.error().error;
    // Compared character by character, so a number such as -1.5e3 must come back as it was
    // written.
    EXPECT_EQ(parsed->kept, c.kept);
    EXPECT_EQ(dump_compact(parsed->parsed.value), c.value);
  }
}

TEST(ParseJsonKeepingMember, ChecksOnlyTheKeptValuesStructureAndRefusesWithAWholeParsesError) {
  struct Case {
    std::string text;
    bool kept;  // else refused, as a whole parse refuses it
  };
  // In a kept value only strings and brackets are followed, so 01 or a trailing comma passes and
  // is left to whoever reads it. In "a\"} the escaped quote does not end the string, so the text
  // runs out inside it and is refused. An earlier "args" that a later one replaces no longer
  // reaches that reader, so its contents must be valid here: [1,] passes as the last member but is
  // refused as the first of two.
  std::vector<Case> cases = {
      // What the kept value holds is for its reader to check.
      {R"({"cmd":"t","args":{"a":01}})", true},
      {R"({"cmd":"t","args":[1,]})", true},
      {"{\"cmd\":\"t\",\"args\":[\"\xFF\"]}", true},
      {R"({"cmd":"t","args":tru})", true},
      {R"({"cmd":"t","args":"\u12"})", true},
      {R"({"cmd":"t","args":{"a" 1}})", true},
      // Its strings and brackets, and the rest of the text, are checked.
      {R"({"cmd":"t","args":{"a":1})", false},
      {R"({"cmd":"t","args":[1]]})", false},
      {R"({"cmd":"t","args":[1}})", false},
      {R"({"cmd":"t","args":"a\"})", false},
      {R"({"cmd":"t","args":})", false},
      {R"({"cmd":"t","args":1,})", false},
      {R"({"cmd":"t","args":1} x)", false},
      {R"({"cmd":"t","args":1,"x":tru})", false},
      // An earlier member of the key is the text's too, kept or not at the end.
      {R"({"cmd":"t","args":"\a","args":1})", false},
      {R"({"cmd":"t","args":[1,],"args":[2]})", false},
      {R"({"cmd":"t","args":"\ }`$","args":"\arg","args":"\","})", false},
      {R"({"cmd":"t","args":{"a" 1},"cmd":"u","args":1})", false},
      {R"({"cmd":"t","args":[1],"args":{"a":tru}})", true},
      // A byte-order mark is skipped only at the start of the whole text.
      {"\xEF\xBB\xBF{\"cmd\":\"t\",\"args\":[1]}", true},
      {"{\"cmd\":\"t\",\"args\":\xEF\xBB\xBF\"\xEF\xBB\xBF\"}", false},
      {"{\"cmd\":\"t\",\"args\":\xEF\xBB\xBF{\"statements\":[]}}", false},
      {"{\"cmd\":\"t\",\"args\": \xEF\xBB\xBF[1]}", false},
      {"{\"cmd\":\"t\",\"args\":\xEF\xBB\xBF[1],\"args\":[2]}", false},
  };
  // The top object is one level: the arguments may nest one level less.
  for (std::size_t depth : {kJsonNestingLimit - 1, kJsonNestingLimit}) {
    // With the top object around it, a depth of kJsonNestingLimit - 1 just reaches the limit and
    // kJsonNestingLimit exceeds it.
    cases.push_back({R"({"cmd":"t","args":)" + nested(depth, '[', ']', "1") + "}", depth < kJsonNestingLimit});
    cases.push_back({R"({"cmd":"t","args":)" + nested(depth, '{', '}', "1") + "}", depth < kJsonNestingLimit});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto kept = support::parse_json_keeping_member(c.text, "args", command_is_t);
    // The whole parse is the reference: where keeping refuses a text, this must refuse it with the
    // same message.
    auto whole = parse_json_noting_repeats(c.text);
    ASSERT_EQ(kept.has_value(), c.kept);
    if (!kept) {
      ASSERT_FALSE(whole);
      EXPECT_EQ(kept.error().error, whole.error());
      continue;
    }
    ASSERT_TRUE(kept->kept);
    // The kept text is the value, or no JSON exactly when the whole is none.
    auto value = parse_json(*kept->kept, kJsonNestingLimit - 1);
    // Both may fail together: {"a":01} is kept, yet neither it nor the whole text parses. The kept
    // text is parsed with one level less because the top object has used one.
    ASSERT_EQ(value.has_value(), whole.has_value());
    if (value) {
      EXPECT_EQ(*value, whole->value["args"]);
    }
  }
}

TEST(ParseJsonKeepingMember, ARefusalHoldsTheTopMembersReadBeforeIt) {
  struct Case {
    std::string text;
    std::string read_before;  // compact
  };
  // A refusal still hands over the top members read so far. An array or object cut off midway
  // leaves its key out, while an unreadable scalar leaves the key with null. A repeated key gives
  // up its old value as soon as the new one is begun, so {"id":1,"id":{"a": leaves {}. A kept
  // "args" that a second one replaces is checked at that point, and "\a" then turns into null.
  const Case cases[] = {
      {R"({"id":7,"key":"k","args":[1,)", R"({"id":7,"key":"k"})"},
      {R"({"id":7,"x":{"a":1,)", R"({"id":7})"},
      {R"({"id":7,"x":{"a":[1)", R"({"id":7})"},
      // The member whose value could not be read has none.
      {R"({"id":7,"y":tru})", R"({"id":7,"y":null})"},
      {R"({"id":1,"id":{"a":)", R"({})"},
      {R"({"cmd":"u","args":"\a","id":3})", R"({"args":null,"cmd":"u"})"},
      {R"({"id":7,"cmd":"t","args":"\a","args":1})", R"({"args":null,"cmd":"t","id":7})"},
      {R"({"id":7,"cmd":"t"} x)", R"({"cmd":"t","id":7})"},
      {R"({"id":7,"a":)" + nested(kJsonNestingLimit, '[', ']', "1") + "}", R"({"id":7})"},
      // Nothing of a text that is no object.
      {R"([{"id":7},)", "null"},
      {R"("id)", "null"},
      {"", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto parsed = support::parse_json_keeping_member(c.text, "args", command_is_t);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().error, support::parse_json_noting_repeats(c.text).error());
    // Text that does not start an object has no top members, which shows as a plain null and not
    // as {}.
    EXPECT_EQ(dump_compact(parsed.error().read_before), c.read_before);
  }
}

}  // namespace
