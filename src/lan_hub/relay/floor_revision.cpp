/*
 * Lets devices sleep until a shared revision counter moves. touch_floor raises the counter under
 * the relay lock and wakes the waiters; handle_watch compares it with the value the device last
 * saw and answers with the current one, whatever ended the wait.
 */
#include "lan_hub/relay/floor_revision.hpp"

#include <algorithm>
#include <chrono>

#include "lan_hub/hub_run.hpp"
#include "lan_hub/json_fields.hpp"

namespace lan_hub {

Json handle_watch(SharedRelay& shared_relay, const Json& request) {
  const HubRun& run = shared_relay.run;
  // The wait tests for a difference, not for a greater value, so a "since" ahead of the counter is
  // also answered at once.
  const std::uint64_t since = u64_member_or_zero(request, "since");
  const std::uint64_t wait_seconds = std::min(u64_member_or_zero(request, "wait"), kMaxWaitSeconds);
  const auto deadline = run.clock.steady_now() + std::chrono::seconds(wait_seconds);
  auto relay = shared_relay.lock();
  // Wake-ups meant for relay calls find the revision unchanged and wait on.
  run.wait_until(relay, deadline, [&] { return relay->rev != since; });
  Json out = Json::object();
  out["rev"] = relay->rev;
  return out;
}

std::uint64_t touch_floor(SharedRelay& shared_relay) {
  std::uint64_t rev = 0;
  {
    // The inner block releases the lock before the wake-up, so woken watchers do not run straight
    // into it.
    auto relay = shared_relay.lock();
    rev = ++relay->rev;
  }
  shared_relay.notify_all();
  return rev;
}

}  // namespace lan_hub
