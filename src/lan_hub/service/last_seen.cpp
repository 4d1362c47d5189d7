/*
 * Keeps devices' latest request times in one locked map and judges by age who counts as recent.
 */
#include "lan_hub/service/last_seen.hpp"

#include "lan_hub/hub_time.hpp"

namespace lan_hub {

bool seen_recently(std::int64_t last_seen, std::int64_t now) noexcept {
  return !elapsed_more_than(last_seen, now, kRecentDeviceMs);
}

void note_device_seen(HubShared& shared, std::string_view device, std::int64_t now) {
  auto last_seen = shared.last_seen.lock();
  last_seen->insert_or_assign(std::string(device), now);
  // Pruning follows the insert; with 4097 recent devices nothing is erased.
  if (last_seen->size() > kLastSeenPruneAbove) {
    std::erase_if(*last_seen, [now](const auto& entry) { return !seen_recently(entry.second, now); });
  }
}

}  // namespace lan_hub
