/*
 * Fixes the behaviour of the standard and the URL-safe base64 coders: exact output for known
 * texts, round trips over many lengths and byte values, and refusal of text that is not in the one
 * canonical form. The decoders return an optional, so a refusal is distinct from empty text that
 * decodes to zero bytes.
 */
#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using support::base64_decode;
using support::base64_encode;
using support::base64url_decode;
using support::base64url_encode;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, KnownVectorsOfEveryLengthUpToEight) {
  struct Case {
    std::string_view plain;
    std::string_view standard;
    std::string_view url;
  };
  // The last case reaches symbols 62 and 63, where the alphabets differ: FB FF BF splits into 62,
  // 63, 62, 63, giving "+/+/" or "-_-_". Its length is explicit because the text contains a zero
  // byte.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"foobar!", "Zm9vYmFyIQ==", "Zm9vYmFyIQ"},
      {std::string_view("\xFB\xFF\xBF\xFE\xEF\xFF\x00\x01", 8), "+/+//u//AAE=", "-_-__u__AAE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.standard));
    const std::string plain(c.plain);
    EXPECT_EQ(base64_encode(plain), c.standard);
    EXPECT_EQ(base64url_encode(plain), c.url);
    EXPECT_EQ(base64_decode(c.standard), bytes_of(plain));
    EXPECT_EQ(base64url_decode(c.url), bytes_of(plain));
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEachLength) {
  // Past 15 symbols the text no longer fits a short string's own buffer.
  for (std::size_t length = 0; length <= 20; ++length) {
    for (int first = 0; first < 256; ++first) {
      std::vector<std::uint8_t> data(length);
      // For each position `first` runs through all 256 values, and the cast wraps: 255 + 37 = 292
      // is stored as 36.
      for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(first + 37 * i);
      ASSERT_EQ(base64_decode(base64_encode(data)), data) << length << " " << first;
      ASSERT_EQ(base64url_decode(base64url_encode(data)), data) << length << " " << first;
      std::string appended = "#";
      // Appending must leave the text already in the string untouched.
      support::append_base64(appended, data);
      ASSERT_EQ(appended, "#" + base64_encode(data)) << length << " " << first;
    }
  }
}

TEST(Base64, StandardDecoderRefusesNonCanonicalText) {
  const std::string_view refused[] = {
      "Zg",        // padding missing
      "Zm8",
      "Zg=",       // padding short
      "Zg===",     // surplus padding
      "Zm8==",
      "Zm9v====",
      "====",
      "Z===",
      "Zg==Zg==",  // padding in the middle
      "Z=g=",
      "QR==",      // unused bits not zero
      "Zm9=",
      "Zm 9v",     // white space
      "Zm9v\n",
      " Zm9v",
      "-_-_",      // URL-safe symbols
      "Zm9*",
      std::string_view("Zm\0v", 4),
      "Zm9\xC3",
  };
  // "QR==" holds 010000 010001: eight bits make 'A' and the remaining 0001 is not zero, so it is
  // refused. "QQ==" leaves 0000 and is accepted below.
  for (const std::string_view text : refused) {
    // PrintToString makes the zero byte and the stray 0xC3 readable in a failure message.
    EXPECT_FALSE(base64_decode(text).has_value()) << testing::PrintToString(std::string(text));
  }
  EXPECT_EQ(base64_decode("QQ=="), bytes_of("A"));
  EXPECT_EQ(base64_decode("QUI="), bytes_of("AB"));
}

TEST(Base64, UrlSafeDecoderRefusesNonCanonicalText) {
  const std::string_view refused[] = {
      "Zg==",   // any padding
      "Zm8=",
      "Zg=",
      "+/+/",   // standard-only symbols
      "Zm9/",
      "Z",      // length % 4 == 1
      "Zm9vY",
      "QR",     // unused bits not zero
      "Zm9",    // 'Zm9' leaves two non-zero bits
      "Zm 9",
      "Zm9v\n",
  };
  // A single symbol left over after whole groups of four carries six bits, too few for a byte, so
  // no input could have produced it.
  for (const std::string_view text : refused) {
    EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  }
  EXPECT_EQ(base64url_decode("QQ"), bytes_of("A"));
  // Empty text is valid: the result holds a vector, and that vector is empty.
  EXPECT_EQ(base64url_decode(""), std::vector<std::uint8_t>{});
}

}  // namespace
