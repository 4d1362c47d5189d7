/*
 * Checks lowercasing of whole UTF-8 texts and uppercasing of the first character alone, including
 * mappings that change the length and invalid bytes, which become U+FFFD.
 */
#include "support/case_mapping.hpp"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(CaseMapping, LowerCasesWithFullUnicodeRules) {
  EXPECT_EQ(to_lower_unicode("ACME Receipt"), "acme receipt");
  EXPECT_EQ(to_lower_unicode("\u212A"), "k");               // Kelvin sign
  EXPECT_EQ(to_lower_unicode("\u0130"), "i\u0307");         // dotted capital I, full mapping
  EXPECT_EQ(to_lower_unicode("ΟΔΟΣ"), "οδος");              // final sigma
  EXPECT_EQ(to_lower_unicode("A\xffZ"), "a\uFFFDz");
}

TEST(CaseMapping, UpperCasesOnlyTheFirstCharacter) {
  EXPECT_EQ(upper_first_character("receipt"), "Receipt");
  EXPECT_EQ(upper_first_character("éclair ÉCLAIR"), "Éclair ÉCLAIR");
  // One character becomes two letters, so the result can hold more characters than the input.
  EXPECT_EQ(upper_first_character("ßa"), "SSa");
  EXPECT_EQ(upper_first_character(""), "");
}

}  // namespace
}  // namespace support
