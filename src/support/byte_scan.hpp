#pragma once
// Tests on eight bytes of a text at once, for scanning JSON strings a word
// at a time.

#include <cstdint>

namespace support {

// True when any of the eight bytes of `x` needs an escape in a JSON string:
// a quote, a backslash or a control character.
inline bool any_json_escape(std::uint64_t x) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  auto any_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHigh;
  return (below_space | any_zero(x ^ (kOnes * '"')) | any_zero(x ^ (kOnes * '\\'))) != 0;
}

// The same, or a byte above 0x7F.
inline bool any_json_escape_or_non_ascii(std::uint64_t x) noexcept {
  return (x & 0x8080808080808080) != 0 || any_json_escape(x);
}

}  // namespace support
