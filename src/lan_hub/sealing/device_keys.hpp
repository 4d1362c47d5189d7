#pragma once
// The keys a running hub opens requests and seals answers with. A key
// derivation costs more than the AES-GCM of a whole request, so each device's
// key is derived once per hub run and kept in a bounded cache. Keys leave only
// as `SecretKey` copies; the least recently used key is wiped when the cache
// is full, and every key when the hub stops.

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lan_hub/sealing/secret_key.hpp"

namespace lan_hub {

class DeviceKeys {
 public:
  // Far more devices than a branch pairs; a flood of made-up ids only
  // recycles the cache.
  static constexpr std::size_t kDefaultCapacity = 1024;
  // Keys of longer ids (never a valid device id) are derived and not kept,
  // so the cache stays small whatever ids it is asked for.
  static constexpr std::size_t kLongestKeptId = 64;

  explicit DeviceKeys(const SecretKey& hub_key, std::size_t capacity = kDefaultCapacity);
  DeviceKeys(const DeviceKeys&) = delete;
  DeviceKeys& operator=(const DeviceKeys&) = delete;

  // The same key as request_key(hub_key, path, device).
  SecretKey request_key(std::string_view path, std::string_view device);

  // Wipes every kept key; later keys are derived for each call and not kept.
  void close();

  std::size_t size() const;

 private:
  struct Entry {
    std::string id;  // "b" or "d" (board or device key), then the device id
    SecretKey key;
  };
  using Order = std::list<Entry>;  // most recently used first

  const SecretKey hub_key_;
  const SecretKey board_key_;
  const std::size_t capacity_;

  mutable std::mutex mutex_;
  bool closed_ = false;  // under mutex_
  Order order_;          // under mutex_
  std::unordered_map<std::string_view, Order::iterator> index_;  // views of the entries' ids; under mutex_
};

}  // namespace lan_hub
