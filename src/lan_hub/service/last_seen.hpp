#pragma once
// The hub's table of devices seen recently: written by the router for every
// request that passed the checks, read by the status.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan_hub/service/hub_shared.hpp"

namespace lan_hub {

// A device counts as recent for less than 120 s after its last request.
inline constexpr std::int64_t kRecentDeviceMs = 119'999;
// Above this many devices the table forgets the ones that are not recent.
inline constexpr std::size_t kLastSeenPruneAbove = 4096;

// now - last_seen <= 119999, exactly; a stamp later than now is recent.
bool seen_recently(std::int64_t last_seen, std::int64_t now) noexcept;

// Sets the device's entry to `now` under the table's lock.
void note_device_seen(HubShared& shared, std::string_view device, std::int64_t now);

}  // namespace lan_hub
