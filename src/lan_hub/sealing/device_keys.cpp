/*
 * Derives a key per device from the hub key or, for board paths, from the board key, and caches
 * it. The list holds the entries in order of use and the map finds them by id. Both change
 * together under one mutex.
 */
#include "lan_hub/sealing/device_keys.hpp"

#include "lan_hub/sealing/envelope.hpp"

namespace lan_hub {

DeviceKeys::DeviceKeys(const SecretKey& hub_key, std::size_t capacity)
    : hub_key_(hub_key), board_key_(derive_device_key(hub_key.bytes(), kBoardLabel)), capacity_(capacity) {}

SecretKey DeviceKeys::request_key(std::string_view path, std::string_view device) {
  const bool board = is_board_path(path);
  const SecretKey& from = board ? board_key_ : hub_key_;
  if (device.size() > kLongestKeptId) return derive_device_key(from.bytes(), device);

  std::string id;
  id.reserve(1 + device.size());
  // Keeps a device's board key and hub key apart in the one cache.
  id += board ? 'b' : 'd';
  id += device;
  {
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(id); found != index_.end()) {
      order_.splice(order_.begin(), order_, found->second);
      return found->second->key;
    }
  }

  // Derived outside the lock: other requests need not wait for it.
  SecretKey key = derive_device_key(from.bytes(), device);
  std::lock_guard lock(mutex_);
  // Checked again because another thread may have added this id, or closed the cache, during the
  // derivation.
  if (closed_ || capacity_ == 0 || index_.contains(id)) return key;
  if (order_.size() >= capacity_) {
    // The map goes first, as its key is a view into the entry about to be destroyed.
    index_.erase(order_.back().id);
    order_.pop_back();  // the key wipes itself
  }
  order_.push_front(Entry{std::move(id), key});
  index_.emplace(order_.front().id, order_.begin());
  return key;
}

void DeviceKeys::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  index_.clear();
  order_.clear();
}

std::size_t DeviceKeys::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace lan_hub
