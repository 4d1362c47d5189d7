/*
 * Builds perfect hash maps from keys placed by the packer and checks that lookups find exactly
 * those keys. BuiltMap holds the keys, the placement and the ordered entries, and map() joins them
 * into the form that find() searches. The last test checks the slot and bucket arithmetic alone.
 */
#include "assets/perfect_hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_packer/bundle_pack.hpp"

namespace {

using Map = assets::PerfectHashMap<int>;

// A map over `keys` as the build places them; the value is the key's input index.
struct BuiltMap {
  // place_keys reads the member keys, so keys has to stay declared before placement: members are
  // initialised in the order of declaration.
  explicit BuiltMap(std::vector<std::string> k) : keys(std::move(k)), placement(packer::place_keys(keys)) {
    for (std::size_t i : placement.order) entries.push_back({keys[i], static_cast<int>(i)});
  }
  Map map() const { return Map{placement.displacements, entries, placement.map_key}; }

  std::vector<std::string> keys;
  packer::Placement placement;
  std::vector<assets::MapEntry<int>> entries;
};

std::vector<std::string> bundle_like_keys(std::size_t n) {
  std::vector<std::string> keys{"/index.html", "/webview-update.html"};
  // The two fixed pages come first whatever n is; the numbered names start at i = 2 with
  // chunk-15838, and no two are equal.
  for (std::size_t i = keys.size(); i < n; ++i) keys.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
  return keys;
}

TEST(PerfectHashMap, EveryKeyIsFoundAtItsOwnIndex) {
  for (std::size_t n : {1U, 2U, 5U, 6U, 1375U}) {
    BuiltMap built(bundle_like_keys(n));
    Map map = built.map();
    // One displacement serves up to five keys, rounded up: 5 keys need 1, 6 need 2 and 1375 need
    // 275.
    EXPECT_EQ(map.displacements.size(), (n + 4) / 5) << n;
    for (std::size_t i = 0; i < built.keys.size(); ++i) {
      const auto* entry = map.find(built.keys[i]);
      ASSERT_NE(entry, nullptr) << built.keys[i];
      EXPECT_EQ(entry->value, static_cast<int>(i));
      EXPECT_EQ(entry->key, built.keys[i]);
    }
  }
}

TEST(PerfectHashMap, KeysNotInTheMapAreAbsent) {
  BuiltMap built(bundle_like_keys(1375));
  Map map = built.map();
  EXPECT_EQ(map.find("index.html"), nullptr);
  EXPECT_EQ(map.find("/index.htmL"), nullptr);
  EXPECT_EQ(map.find("/index.html/"), nullptr);
  EXPECT_EQ(map.find(""), nullptr);
  for (const std::string& key : built.keys) {
    std::string changed = key;
    // Flips one bit in the middle, which in the numbered names falls inside the word chunk, so the
    // result is never another key of the map. Its hash still leads to some slot, so only a
    // comparison of the keys can reject it.
    changed[changed.size() / 2] ^= 0x01;
    EXPECT_EQ(map.find(changed), nullptr) << changed;
  }
}

TEST(PerfectHashMap, EmptyMapHoldsNothing) {
  BuiltMap built({});
  Map map = built.map();
  EXPECT_TRUE(map.displacements.empty());
  // With no entries, a remainder by the table size would divide by zero, so an empty map has to
  // answer before that step.
  EXPECT_EQ(map.find("/index.html"), nullptr);
  EXPECT_EQ(map.find(""), nullptr);
}

// The index follows the stated arithmetic: wrapping 32-bit sum and product.
TEST(PerfectHashMap, SlotArithmeticWrapsIn32Bits) {
  assets::KeyHash h{7, 0xFFFFFFFFU, 0xFFFFFFFFU};
  // Modulo 2^32 an all-ones word acts as -1, so the product plus the two other words is 1 - 1 - 1
  // = -1, or 4294967295, and the slot is 295. A 64-bit sum would give 615.
  EXPECT_EQ(assets::slot_of(h, {0xFFFFFFFFU, 0xFFFFFFFFU}, 1000U), 4294967295U % 1000U);
  // The bucket is the first hash word modulo the bucket count: 7 % 5 = 2.
  EXPECT_EQ(assets::bucket_of(h, 5), 2U);
}

}  // namespace
