/*
 * Checks how Base64 print text becomes bytes, and which sentence comes back when it is refused.
 * One helper flattens either outcome to a string for the refusals, and two tests also look at the
 * decoded result itself. Limit and label are arguments, so the same decoder is tried with the raw
 * data's pair and the document's.
 */
#include "printers/print_payload.hpp"

#include <gtest/gtest.h>

#include "support/base64.hpp"

namespace printers {
namespace {

// An accepted text gives "<accepted>", so one string comparison covers both outcomes and a wrongly
// accepted text shows up as such.
std::string refusal(std::string_view text, std::size_t limit = kRawPayloadLimit,
                    std::string_view label = kRawPayloadLabel) {
  auto decoded = decode_print_payload(text, limit, label);
  return decoded ? std::string("<accepted>") : decoded.error();
}

TEST(PrintPayload, RefusesEmptyAndMalformedText) {
  const std::string empty = "There was nothing to print (the print data was empty).";
  const std::string invalid = "The print data could not be read (it was not valid base64).";
  EXPECT_EQ(refusal(""), empty);
  EXPECT_EQ(refusal(" \n\t\u3000"), empty);
  EXPECT_EQ(refusal("QUI"), invalid);       // padding missing
  EXPECT_EQ(refusal("QUJ="), invalid);      // leftover bits not zero
  EXPECT_EQ(refusal("QQ=="), "<accepted>");
  EXPECT_EQ(refusal("QUJD QUJD"), invalid);  // blank inside
  EXPECT_EQ(refusal("QUJD\nQUJD"), invalid);
  EXPECT_EQ(refusal("-_-_"), invalid);      // URL-safe alphabet
  EXPECT_EQ(refusal("QQ=A"), invalid);
  EXPECT_EQ(refusal("===="), invalid);
  EXPECT_EQ(refusal("  QUJD  "), "<accepted>");  // trimmed at both ends
}

TEST(PrintPayload, DecodesTheBytes) {
  auto decoded = decode_print_payload(" G3AAGfo= ", kRawPayloadLimit, kRawPayloadLabel);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, (std::vector<std::uint8_t>{0x1B, 0x70, 0x00, 0x19, 0xFA}));
}

TEST(PrintPayload, HoldsTheSizeLimit) {
  const std::string too_large = "The print data is too large to print (limit is 2 MB).";
  const std::vector<std::uint8_t> exact(kRawPayloadLimit, 0x41);
  auto at_limit = decode_print_payload(support::base64_encode(exact), kRawPayloadLimit, kRawPayloadLabel);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->size(), kRawPayloadLimit);

  // With 2 MB as 2097152 bytes, both the limit and one byte more encode to 699051 groups, 2796204
  // characters. The text length cannot tell them apart, so the decoded size has to be checked too.
  // One group more, 2796208 characters, can be refused before decoding.
  const std::vector<std::uint8_t> one_more(kRawPayloadLimit + 1, 0x41);
  EXPECT_EQ(refusal(support::base64_encode(one_more)), too_large);

  // Refused from its length alone: this text is not even Base64.
  EXPECT_EQ(refusal(std::string(2796208, '!')), too_large);
  EXPECT_EQ(refusal(std::string(2796204, '!')), "The print data could not be read (it was not valid base64).");

  EXPECT_EQ(refusal(std::string(27962032, '!'), kPdfPayloadLimit, kPdfPayloadLabel),
            "The document is too large to print (limit is 20 MB).");
  EXPECT_EQ(refusal("", kPdfPayloadLimit, kPdfPayloadLabel), "There was nothing to print (the document was empty).");
}

}  // namespace
}  // namespace printers
