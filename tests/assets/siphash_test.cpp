/*
 * Compares siphash with fixed expected outputs, for two round counts and for 64-bit and 128-bit
 * results. The wide results are compared as hex text made by bytes_of, the narrow ones as the word
 * h1. Inputs are either counting bytes or short texts, with lengths chosen around the 8-byte
 * block.
 */
#include "assets/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using assets::siphash;

constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00..0f
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// Gives the bytes 0, 1, 2 and so on, n of them; the string may hold a zero byte, so its length
// comes from size() and not from a terminator.
std::string counting(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i);
  return s;
}

// The 16 output bytes, first word then second, each little-endian.
std::string bytes_of(const assets::SipHash& h) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint64_t word : {h.h1, h.h2}) {
    for (int i = 0; i < 8; ++i) {
      // Takes the lowest byte first, then writes its high half before its low half: a word ending
      // in 0x047f81a3 starts the text with a3817f04.
      auto b = static_cast<unsigned>((word >> (8 * i)) & 0xff);
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

TEST(SipHash, Sip24WideMatchesReferenceVectors) {
  struct Case {
    std::size_t length;
    const char* hex;
  };
  // Lengths 0, 1 and 7 fill no whole block, 8 and 16 fill blocks exactly, 15 leaves seven bytes
  // over, and 63 is seven blocks plus seven bytes.
  const std::array<Case, 7> cases{{
      {0, "a3817f04ba25a8e66df67214c7550293"},
      {1, "da87c1d86b99af44347659119b22fc45"},
      {7, "a1f1ebbed8dbc153c0b84aa61ff08239"},
      {8, "3b62a9ba6258f5610f83e264f31497b4"},
      {15, "5493e99933b0a8117e08ec0f97cfc3d9"},
      {16, "6ee2a4ca67b054bbfd3315bf85230577"},
      {63, "5150d1772f50834a503e069a973fbd7c"},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_of(siphash(assets::kSipHash24_128, kK0, kK1, counting(c.length))), c.hex) << c.length;
  }
}

TEST(SipHash, Sip24NarrowMatchesReferenceVectors) {
  // The narrow variants are compared by h1 alone.
  EXPECT_EQ(siphash(assets::kSipHash24_64, kK0, kK1, "").h1, 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(assets::kSipHash24_64, kK0, kK1, counting(1)).h1, 0x74f839c593dc67fdULL);
}

TEST(SipHash, Sip13WideMatchesReferenceVector) {
  EXPECT_EQ(bytes_of(siphash(assets::kSipHash13_128, kK0, kK1, "")), "e77ebcb22788a5befd62db6add303001");
}

// SipHash-1-3 with the 64-bit output and a zero key, as another
// implementation computes it, over inputs that span one and more blocks.
TEST(SipHash, Sip13NarrowZeroKeyMatchesIndependentImplementation) {
  struct Case {
    const char* text;
    std::uint64_t h;
  };
  // The texts are 1, 8, 15 and 23 bytes long: less than a block, exactly one, one plus seven
  // bytes, and two plus seven.
  const std::array<Case, 4> cases{{
      {"a", 0x407448d2b89b1813ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"hello world, 15", 0x09fced6af97b3912ULL},
      {"/assets/index-4f2c9a.js", 0xfd21773aac598969ULL},
  }};
  for (const Case& c : cases) EXPECT_EQ(siphash(assets::kSipHash13_64, 0, 0, c.text).h1, c.h) << c.text;
}

}  // namespace
