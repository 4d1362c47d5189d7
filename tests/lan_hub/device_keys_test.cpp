/*
 * Checks the cache of per-device request keys against lan_hub::request_key, which derives the same
 * key without any cache. Most cases ask DeviceKeys for a key, compare it with the derived one and
 * then look at size(), so a kept key can be neither wrong nor kept beyond the limits. The later
 * cases empty the cache through halt_hub and call it from several threads at once.
 */
#include "lan_hub/sealing/device_keys.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "lan_hub/board/board_change.hpp"
#include "lan_hub/sealing/envelope.hpp"
#include "lan_hub/service/hub_shared.hpp"

namespace {

using lan_hub::DeviceKeys;
using lan_hub::SecretKey;

// The bytes 0 to 31, so each test builds the same hub key afresh.
SecretKey counting_key() {
  std::array<std::uint8_t, 32> bytes{};
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return SecretKey(bytes);
}

TEST(DeviceKeysTest, GivesTheDerivedKeyOfEveryPathWhetherKeptOrNot) {
  const SecretKey hub = counting_key();
  DeviceKeys keys(hub);
  // The first round fills the cache and the second asks for the same nine pairs again. They make
  // six entries, not nine, because /v1/feed and /v1/bump share one key per device.
  for (int round = 0; round < 2; ++round) {
    for (const char* path : {"/v1/feed", "/v1/bump", "/v1/board"}) {
      for (const char* device : {"tab-1", "kds-2", "a"}) {
        EXPECT_EQ(keys.request_key(path, device), lan_hub::request_key(hub, path, device)) << path << " " << device;
      }
    }
  }
  // One device's board key and device key are kept apart.
  EXPECT_EQ(keys.size(), 6u);
  EXPECT_FALSE(keys.request_key("/v1/board", "tab-1") == keys.request_key("/v1/feed", "tab-1"));
}

TEST(DeviceKeysTest, KeepsAtMostItsCapacityAndDropsTheLeastRecentlyUsed) {
  const SecretKey hub = counting_key();
  DeviceKeys keys(hub, 3);
  for (const char* device : {"a", "b", "c"}) keys.request_key("/v1/feed", device);
  keys.request_key("/v1/feed", "a");  // "b" is now the least recently used
  keys.request_key("/v1/feed", "d");
  EXPECT_EQ(keys.size(), 3u);
  // Going in, "a", "c" and "d" should be kept, with "c" the oldest. "a" is found, then "b" pushes
  // out "c", "c" pushes out "d", and so on: an evicted key must come back the same, and the size
  // stays 3.
  for (const char* device : {"a", "b", "c", "d", "e"}) {
    EXPECT_EQ(keys.request_key("/v1/feed", device), lan_hub::request_key(hub, "/v1/feed", device)) << device;
    EXPECT_EQ(keys.size(), 3u);
  }
}

TEST(DeviceKeysTest, KeepsNoKeyOfAnIdLongerThanAnyDeviceId) {
  const SecretKey hub = counting_key();
  DeviceKeys keys(hub);
  const std::string longest(DeviceKeys::kLongestKeptId, 'x');
  const std::string longer(DeviceKeys::kLongestKeptId + 1, 'x');
  EXPECT_EQ(keys.request_key("/v1/feed", longer), lan_hub::request_key(hub, "/v1/feed", longer));
  // The over-long id got its correct key above but left no entry behind; one character fewer is
  // kept.
  EXPECT_EQ(keys.size(), 0u);
  EXPECT_EQ(keys.request_key("/v1/feed", longest), lan_hub::request_key(hub, "/v1/feed", longest));
  EXPECT_EQ(keys.size(), 1u);
}

TEST(DeviceKeysTest, StoppingTheHubWipesItsKeysAndKeepsNoNewOnes) {
  lan_hub::HubSettings settings;
  settings.hub_key = counting_key();
  lan_hub::HubShared shared(std::move(settings));
  shared.device_keys.request_key("/v1/feed", "tab-1");
  shared.device_keys.request_key("/v1/board", "tab-1");
  EXPECT_EQ(shared.device_keys.size(), 2u);

  lan_hub::halt_hub(shared);
  EXPECT_EQ(shared.device_keys.size(), 0u);
  // A request still under way gets its key, derived for it alone.
  EXPECT_EQ(shared.device_keys.request_key("/v1/board", "tab-1"),
            lan_hub::request_key(counting_key(), "/v1/board", "tab-1"));
  // Still 0 after the request above: a stopped cache must not fill again.
  EXPECT_EQ(shared.device_keys.size(), 0u);
}

TEST(DeviceKeysTest, ThreadsShareOneCacheSafely) {
  const SecretKey hub = counting_key();
  // Room for four of the eight devices, so the threads keep evicting each other's entries.
  DeviceKeys keys(hub, 4);
  std::vector<std::string> devices;
  std::vector<SecretKey> expected;
  for (int i = 0; i < 8; ++i) {
    devices.push_back("tab-" + std::to_string(i));
    expected.push_back(lan_hub::request_key(hub, "/v1/feed", devices.back()));
  }
  // One counter per thread, so the counts need no lock; they are read only after the joins.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        // The stride differs by thread: t = 0 and t = 2 visit all eight devices, t = 1 visits 0,
        // 2, 4 and 6, and t = 3 only 0 and 4.
        const std::size_t d = static_cast<std::size_t>((i * (t + 1)) % 8);
        if (!(keys.request_key("/v1/feed", devices[d]) == expected[d])) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_LE(keys.size(), 4u);
}

}  // namespace
