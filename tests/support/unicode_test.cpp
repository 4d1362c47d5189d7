#include "support/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using support::append_utf8;
using support::is_valid_utf8;
using support::is_white_space;
using support::repair_utf8;
using support::trim_white_space;
using support::utf8_prefix_length;

TEST(IsWhiteSpace, MatchesThePropertyAroundEveryRangeEdge) {
  struct Case {
    char32_t c;
    bool white;
  };
  const Case cases[] = {
      {0x0008, false}, {0x0009, true},  {0x000D, true},  {0x000E, false}, {0x001F, false},
      {0x0020, true},  {0x0021, false}, {0x0084, false}, {0x0085, true},  {0x0086, false},
      {0x00A0, true},  {0x1680, true},  {0x180E, false}, {0x1FFF, false}, {0x2000, true},
      {0x200A, true},  {0x200B, false}, {0x2027, false}, {0x2028, true},  {0x2029, true},
      {0x202F, true},  {0x205F, true},  {0x2060, false}, {0x3000, true},  {0xFEFF, false},
      {0x0000, false}, {'a', false},    {0x10FFFF, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_white_space(c.c), c.white) << std::hex << "U+" << static_cast<std::uint32_t>(c.c);
  }
}

TEST(TrimWhiteSpace, StripsOnlyWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\u3000\u00A0caf\u00E9\u2029\u0085", "caf\u00E9"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},          // zero width space is not white space
      {"\uFEFFx ", "\uFEFFx"},                     // nor is the byte order mark
      {" \u2003x\u2003y\u2003 ", "x\u2003y"},      // inner white space stays
      {" \xC2 ", "\xC2"},                          // a truncated sequence stops the trim
      {"  \x85x", "\x85x"},                        // a lone continuation byte too
      {"x\xC2\x85\x85  ", "x\xC2\x85\x85"},        // U+0085 followed by a stray byte
      {"\xE2\x80 ", "\xE2\x80"},                   // truncated U+2000 is not white space
      {"\xC0\xA0x", "\xC0\xA0x"},                  // overlong space is not white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << "input: " << c.in;
  }
}

TEST(TrimWhiteSpaceEnd, KeepsTheStart) {
  EXPECT_EQ(support::trim_white_space_end("  printer x \t\r"), "  printer x");
  EXPECT_EQ(support::trim_white_space_end("x\u3000"), "x");
  EXPECT_EQ(support::trim_white_space_end("x\xC2 "), "x\xC2");
  EXPECT_EQ(support::trim_white_space_end(" \n"), "");
}

TEST(WhiteSpaceWords, SplitsAtEveryRunOfWhiteSpace) {
  struct Case {
    std::string_view in;
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a", {"a"}},
      {" A4  *X80MM\tLetter\r", {"A4", "*X80MM", "Letter"}},
      {"a\u00A0b\u2003c", {"a", "b", "c"}},
      {"\u200Ba b\xC2", {"\u200Ba", "b\xC2"}},  // not white space: stays in the word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(support::white_space_words(c.in), c.words) << "input: " << c.in;
  }
}

std::size_t count_replacements(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = s.find("\uFFFD"); at != std::string_view::npos; at = s.find("\uFFFD", at + 1)) ++n;
  return n;
}

TEST(Utf8, ValidityAndRepairAgreeWithMaximalSubparts) {
  struct Case {
    std::string_view in;
    std::string_view repaired;
    std::size_t replacements;
  };
  const Case cases[] = {
      {"", "", 0},
      {"plain ascii", "plain ascii", 0},
      {"\u00E9\u20AC\U0001F600\U0010FFFF", "\u00E9\u20AC\U0001F600\U0010FFFF", 0},
      {"\xED\x9F\xBF", "\uD7FF", 0},                       // last code point before the surrogates
      {"\xEE\x80\x80", "\uE000", 0},                       // first one after them
      {"\xE2\x82", "\uFFFD", 1},                           // truncated at the end
      {"a\xE2\x82z", "a\uFFFDz", 1},                       // truncated in the middle
      {"\xF0\x9F\x98", "\uFFFD", 1},
      {"\xF0\x80", "\uFFFD\uFFFD", 2},                     // F0 needs 90..BF next
      {"\xC0\xAF", "\uFFFD\uFFFD", 2},                     // overlong '/'
      {"\xC1\xBF", "\uFFFD\uFFFD", 2},
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD", 3},           // overlong three-byte form
      {"\xF0\x80\x80\xAF", "\uFFFD\uFFFD\uFFFD\uFFFD", 4}, // overlong four-byte form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", 3},           // surrogate D800
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 4}, // above U+10FFFF
      {"\xF5\x80", "\uFFFD\uFFFD", 2},
      {"\x80", "\uFFFD", 1},                               // lone continuation bytes
      {"\x80\xBF\x80", "\uFFFD\uFFFD\uFFFD", 3},
      {"\xFF\xFE", "\uFFFD\uFFFD", 2},
      {"\xC3\xA9\xC3", "\u00E9\uFFFD", 1},
      {"\xE1\x80\xE2\x82\xAC", "\uFFFD\u20AC", 1},         // a truncated sequence does not eat the next lead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(is_valid_utf8(c.in), c.replacements == 0);
    const std::string repaired = repair_utf8(c.in);
    EXPECT_EQ(repaired, c.repaired);
    EXPECT_EQ(count_replacements(repaired), c.replacements);
    EXPECT_TRUE(is_valid_utf8(repaired));
  }
}

TEST(Utf8, EmbeddedNulIsValid) {
  const std::string with_nul("a\0b", 3);
  EXPECT_TRUE(is_valid_utf8(with_nul));
  EXPECT_EQ(repair_utf8(with_nul), with_nul);
}

TEST(Utf8PrefixLength, NeverCutsACharacter) {
  // "ab" then U+00E9 (2 bytes, at 2..3) then "c".
  const std::string_view s = "ab\xC3\xA9" "c";
  struct Case {
    std::size_t max;
    std::size_t expected;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 5}, {6, 5}, {100, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_prefix_length(s, c.max), c.expected) << "max " << c.max;
  }
  // A four-byte character at the very start: nothing fits until all of it does.
  const std::string_view emoji = "\xF0\x9F\x98\x80!";
  EXPECT_EQ(utf8_prefix_length(emoji, 3), 0u);
  EXPECT_EQ(utf8_prefix_length(emoji, 4), 4u);
}

TEST(AppendUtf8, EncodesEveryLengthAndReplacesInvalidValues) {
  struct Case {
    char32_t c;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\uFFFD"},
      {0xDFFF, "\uFFFD"},
      {0x110000, "\uFFFD"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append_utf8(out, c.c);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

}  // namespace
