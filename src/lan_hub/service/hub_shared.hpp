#pragma once
// What a running hub's threads and the hub commands share. Members without a
// lock never change after launch; every other member is atomic, locks itself
// and is never held with another lock (device_keys), or is a Guarded value,
// reached only under its own lock, and the ranks of those locks (LockRank)
// decide which of them one thread may hold together.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "lan_hub/board/shared_board.hpp"
#include "lan_hub/guarded.hpp"
#include "lan_hub/hub_run.hpp"
#include "lan_hub/relay/rpc_relay.hpp"
#include "lan_hub/sealing/device_keys.hpp"
#include "lan_hub/sealing/replay_cache.hpp"
#include "lan_hub/sealing/secret_key.hpp"
#include "support/clock.hpp"

namespace lan_hub {

struct HubSettings {
  std::string hub_id;
  std::string branch_hash;
  std::filesystem::path state_path;
  SecretKey hub_key;
  HubData board;
  ChangedCallback on_changed;
  RpcCallback on_rpc;
  // Every stamp and deadline of the hub is read from here.
  const support::Clock* clock = &support::system_clock();
};

struct HubShared : HubRun {
  explicit HubShared(HubSettings settings);

  const std::string hub_id;
  const std::string branch_hash;
  const SecretKey hub_key;

  // The request keys of this run, derived once each; closed by the stop.
  DeviceKeys device_keys;

  SharedBoard board;
  Guarded<ReplayCache> replay{LockRank::Replay};

  std::atomic<std::uint64_t> running_requests{0};
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> refused{0};

  // When each device last passed the checks of a request.
  Guarded<std::map<std::string, std::int64_t>> last_seen{LockRank::LastSeen};

  SharedRelay relay;
};

// Stopping a hub's shared state: sets the stop flag, waits out a board change
// in flight, wakes every long poll, wipes the cached device keys (a request
// still under way derives its own), then wakes every relay call and floor
// watch that waits.
void halt_hub(HubShared& shared);

}  // namespace lan_hub
