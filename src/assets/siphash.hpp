#pragma once
// SipHash with a choice of round counts and output width. The asset table's
// perfect-hash maps use SipHash-1-3 with the 128-bit output.

#include <cstdint>
#include <string_view>

namespace assets {

struct SipVariant {
  int compression_rounds;
  int finalization_rounds;
  bool wide;  // 128-bit output instead of 64-bit
};

inline constexpr SipVariant kSipHash13_128{1, 3, true};
inline constexpr SipVariant kSipHash24_128{2, 4, true};
inline constexpr SipVariant kSipHash13_64{1, 3, false};
inline constexpr SipVariant kSipHash24_64{2, 4, false};

// `h1` is the first 64-bit output word; `h2` the second (0 for the 64-bit form).
struct SipHash {
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;
  bool operator==(const SipHash&) const = default;
};

SipHash siphash(SipVariant variant, std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept;

}  // namespace assets
