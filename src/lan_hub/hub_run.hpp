#pragma once
// What every part of a running hub reads: its clock, and whether the hub is
// stopping.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "lan_hub/hub_time.hpp"
#include "support/clock.hpp"

namespace lan_hub {

// The answer to a command for a hub that is not running, or is stopping.
inline constexpr std::string_view kHubNotRunning = "The kitchen hub is not running.";

// Longest wait a long poll or a floor watch may ask for.
inline constexpr std::uint64_t kMaxWaitSeconds = 20;

struct HubRun {
  explicit HubRun(const support::Clock& clock) noexcept : clock(clock) {}
  HubRun(const HubRun&) = delete;
  HubRun& operator=(const HubRun&) = delete;

  // Every stamp and deadline of the hub is read from here.
  const support::Clock& clock;
  std::atomic<bool> stop{false};

  std::int64_t now_ms() const { return now_unix_ms(clock); }

  // Waits under `locked` (a Guarded value's) until `ready` holds, `deadline`
  // on the steady clock passes, or the hub stops; `ready` is asked first on
  // every pass, so what was ready before the wait is found at once. True
  // when ready.
  template <class Locked, class Ready>
  bool wait_until(Locked& locked, std::chrono::steady_clock::time_point deadline, Ready ready) const {
    while (!ready()) {
      const auto now = clock.steady_now();
      if (now >= deadline || stop.load()) return false;
      locked.wait_for(deadline - now);
    }
    return true;
  }
};

}  // namespace lan_hub
