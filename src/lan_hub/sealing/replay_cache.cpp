/*
 * Detects a repeated device and nonce pair through a hash index, while a queue of the same entries
 * shows which to expire first, so both containers must gain and lose entries together.
 */
#include "lan_hub/sealing/replay_cache.hpp"

#include <functional>

#include "lan_hub/hub_time.hpp"

namespace lan_hub {

std::size_t ReplayKeyHash::operator()(const ReplayKey& key) const noexcept {
  const std::string_view nonce(reinterpret_cast<const char*>(key.nonce.data()), key.nonce.size());
  const std::size_t a = std::hash<std::string_view>{}(key.device);
  const std::size_t b = std::hash<std::string_view>{}(nonce);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

ReplayCheck check_replay(ReplayCache& cache, std::string_view device, const Nonce& nonce, std::int64_t now) {
  // Entries share one lifetime, so the front expires first while now does not run backwards. An
  // entry still counts when expires equals now.
  while (!cache.order.empty() && cache.order.front().expires < now) {
    cache.index.erase(cache.order.front().key);
    cache.order.pop_front();
  }
  ReplayKey key{std::string(device), nonce};
  if (cache.index.contains(key)) return ReplayCheck::Replay;
  if (cache.index.size() >= kReplayCapacity) return ReplayCheck::Full;
  const std::int64_t expires = saturating_add(now, kReplayLifeMs);
  cache.index.emplace(key, expires);
  cache.order.push_back(ReplayEntry{std::move(key), expires});
  return ReplayCheck::Fresh;
}

}  // namespace lan_hub
