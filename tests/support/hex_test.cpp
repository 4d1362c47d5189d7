/*
 * Checks hex text in both directions on one set of bytes, then texts that must decode to no value.
 */
#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using support::hex_decode;
using support::hex_encode;

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF};
  EXPECT_EQ(hex_encode(bytes), "00017f80abff");
  EXPECT_EQ(hex_decode("00017f80abff"), bytes);
  EXPECT_EQ(hex_decode("00017F80ABFF"), bytes);
  EXPECT_EQ(hex_encode({}), "");
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
}

TEST(Hex, RefusesOddLengthAndForeignCharacters) {
  // "+1", "-1" and the two-byte "\xC3\xA9" have even length, so the length check cannot refuse
  // them; their characters must be examined.
  const std::string_view refused[] = {"0", "abc", "0g", "g0", " 00", "00 ", "0x00", "+1", "-1", "\xC3\xA9"};
  for (const std::string_view text : refused) {
    EXPECT_FALSE(hex_decode(text).has_value()) << text;
  }
}

}  // namespace
