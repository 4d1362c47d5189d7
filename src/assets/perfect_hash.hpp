#pragma once
// Hash-and-displace perfect-hash maps over constant data: a key is found with
// one SipHash of its bytes and at most one comparison of keys.

#include <cstdint>
#include <span>
#include <string_view>

#include "assets/siphash.hpp"

namespace assets {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
  bool operator==(const Displacement&) const = default;
};

template <class Value>
struct MapEntry {
  std::string_view key;
  Value value;
};

// Where a key's hash goes: its bucket among the displacement pairs, and the
// entry index that bucket's displacement pair sends it to. The build uses the
// same two steps to place every key.
struct KeyHash {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

inline KeyHash hash_key(std::uint64_t map_key, std::string_view key) noexcept {
  SipHash h = siphash(kSipHash13_128, 0, map_key, key);
  return KeyHash{static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                 static_cast<std::uint32_t>(h.h2)};
}

inline std::uint32_t bucket_of(const KeyHash& h, std::uint32_t bucket_count) noexcept { return h.g % bucket_count; }

// Sum and product wrap in 32 bits on purpose: the build and the lookup must agree.
inline std::uint32_t slot_of(const KeyHash& h, Displacement d, std::uint32_t entry_count) noexcept {
  return static_cast<std::uint32_t>(d.d2 + h.f1 * d.d1 + h.f2) % entry_count;
}

template <class Value>
struct PerfectHashMap {
  std::span<const Displacement> displacements;
  std::span<const MapEntry<Value>> entries;
  std::uint64_t map_key = 0;

  const MapEntry<Value>* find(std::string_view key) const noexcept {
    if (displacements.empty() || entries.empty()) return nullptr;
    KeyHash h = hash_key(map_key, key);
    auto bucket_count = static_cast<std::uint32_t>(displacements.size());
    auto entry_count = static_cast<std::uint32_t>(entries.size());
    const MapEntry<Value>& entry = entries[slot_of(h, displacements[bucket_of(h, bucket_count)], entry_count)];
    return entry.key == key ? &entry : nullptr;
  }
};

}  // namespace assets
