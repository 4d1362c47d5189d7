/*
 * Keeps a revision number that callers can wait on: a touch raises it under the relay lock and
 * wakes the waiters, and a watch sleeps until it differs from the caller's since.
 */
#include "lan_hub/floor_revision.hpp"

#include <algorithm>
#include <chrono>

#include "lan_hub/json_fields.hpp"
#include "lan_hub/views.hpp"

namespace lan_hub {

Json handle_watch(HubShared& shared, const Json& request) {
  const std::uint64_t since = u64_member_or_zero(request, "since");
  const std::uint64_t wait_seconds = std::min(u64_member_or_zero(request, "wait"), kMaxWaitSeconds);
  const auto deadline = shared.clock.steady_now() + std::chrono::seconds(wait_seconds);
  std::unique_lock lock(shared.relay_mutex);
  // Wake-ups meant for relay calls find the revision unchanged and wait on.
  while (shared.relay.rev == since) {
    const auto now = shared.clock.steady_now();
    if (now >= deadline || shared.stop.load()) break;
    shared.relay_changed.wait_for(lock, deadline - now);
  }
  Json out = Json::object();
  // Sent after a time-out or a stop too, when it still equals since; a caller tells news by
  // comparing the two.
  out["rev"] = shared.relay.rev;
  return out;
}

std::uint64_t touch_floor(HubShared& shared) {
  std::uint64_t rev = 0;
  {
    std::lock_guard lock(shared.relay_mutex);
    rev = ++shared.relay.rev;
  }
  shared.relay_changed.notify_all();
  return rev;
}

}  // namespace lan_hub
