#pragma once
// What every part of a running hub reads: its clock, and whether the hub is
// stopping.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "lan_hub/hub_time.hpp"
#include "support/clock.hpp"

namespace lan_hub {

// The answer to a command for a hub that is not running, or is stopping.
inline constexpr std::string_view kHubNotRunning = "The kitchen hub is not running.";

struct HubRun {
  explicit HubRun(const support::Clock& clock) noexcept : clock(clock) {}
  HubRun(const HubRun&) = delete;
  HubRun& operator=(const HubRun&) = delete;

  // Every stamp and deadline of the hub is read from here.
  const support::Clock& clock;
  std::atomic<bool> stop{false};

  std::int64_t now_ms() const { return now_unix_ms(clock); }
};

}  // namespace lan_hub
