/*
 * Computes a keyed hash by absorbing the input in eight-byte words and then mixing the state
 * further. The asset maps were laid out with these results, so a change to any step makes their
 * lookups miss.
 */
#include "assets/siphash.hpp"

#include <bit>

namespace assets {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void rounds(int count) noexcept {
    for (int i = 0; i < count; ++i) round();
  }

  void absorb(std::uint64_t m, int count) noexcept {
    v3 ^= m;
    rounds(count);
    v0 ^= m;
  }

  std::uint64_t word() const noexcept { return v0 ^ v1 ^ v2 ^ v3; }
};

// Built byte by byte, the value is the same on any host byte order, and the pointer needs no
// alignment.
std::uint64_t load_le64(const char* p) noexcept {
  std::uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | static_cast<unsigned char>(p[i]);
  return m;
}

}  // namespace

SipHash siphash(SipVariant variant, std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  if (variant.wide) s.v1 ^= 0xee;

  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < full; at += 8) s.absorb(load_le64(bytes.data() + at), variant.compression_rounds);

  // The last word holds the length's low byte on top and the remaining zero to seven bytes below.
  // Ten input bytes leave two, in bits 0 to 15, with 10 in bits 56 to 63. An input of full words
  // still gets this block.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = full; i < bytes.size(); ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - full));
  }
  s.absorb(last, variant.compression_rounds);

  s.v2 ^= variant.wide ? 0xee : 0xff;
  s.rounds(variant.finalization_rounds);
  SipHash out{s.word(), 0};
  // The second word comes from further rounds on the same state, so the first must be read before
  // them.
  if (variant.wide) {
    s.v1 ^= 0xdd;
    s.rounds(variant.finalization_rounds);
    out.h2 = s.word();
  }
  return out;
}

}  // namespace assets
