#pragma once
// Remembers the (device, nonce) pairs of accepted requests for as long as a
// copy of such a request could still pass the clock check.

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "lan_hub/sealing/envelope.hpp"

namespace lan_hub {

struct ReplayKey {
  std::string device;
  Nonce nonce;
  friend bool operator==(const ReplayKey&, const ReplayKey&) = default;
};

struct ReplayKeyHash {
  std::size_t operator()(const ReplayKey& key) const noexcept;
};

struct ReplayEntry {
  ReplayKey key;
  std::int64_t expires = 0;
};

struct ReplayCache {
  std::deque<ReplayEntry> order;  // oldest first
  std::unordered_map<ReplayKey, std::int64_t, ReplayKeyHash> index;
};

enum class ReplayCheck { Fresh, Replay, Full };

// Drops expired entries from the front, then refuses a known pair (replay),
// refuses a new pair while the cache is full, else remembers it. The caller
// holds the cache's lock.
ReplayCheck check_replay(ReplayCache& cache, std::string_view device, const Nonce& nonce, std::int64_t now);

}  // namespace lan_hub
