#pragma once
// What a running hub's threads and the hub commands share. Members without a
// lock never change after launch; every other member is reached only under
// its own mutex or is atomic. Lock order: the board before the last-seen
// table and before the last save error, and both before the relay; the relay
// is never held with another lock of the hub.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "lan_hub/board.hpp"
#include "lan_hub/device_keys.hpp"
#include "lan_hub/replay_cache.hpp"
#include "lan_hub/rpc_relay.hpp"
#include "lan_hub/secret_key.hpp"
#include "support/clock.hpp"

namespace lan_hub {

// Called with the board's seq after a change, outside the board lock.
using ChangedCallback = std::function<void(std::uint64_t seq)>;
using RpcCallback = std::function<void()>;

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

struct HubShared {
  explicit HubShared(HubSettings settings);
  HubShared(const HubShared&) = delete;
  HubShared& operator=(const HubShared&) = delete;

  const std::string hub_id;
  const std::string branch_hash;
  const std::filesystem::path state_path;
  const SecretKey hub_key;
  const support::Clock& clock;

  // The request keys of this run, derived once each; closed by the stop.
  DeviceKeys device_keys;

  std::mutex board_mutex;
  HubData board;  // under board_mutex
  // Notified (all waiters) after every board change and by the stop.
  std::condition_variable board_changed;

  std::mutex replay_mutex;
  ReplayCache replay;  // under replay_mutex

  std::atomic<std::uint64_t> running_requests{0};
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> refused{0};

  std::mutex last_seen_mutex;
  std::map<std::string, std::int64_t> last_seen;  // under last_seen_mutex

  std::mutex save_error_mutex;
  // The latest failed save since launch; a later good save leaves it.
  std::optional<std::string> last_save_error;  // under save_error_mutex

  std::mutex relay_mutex;
  RpcRelay relay;  // under relay_mutex
  // Notified (all waiters) by an answer, a touch of the floor and the stop;
  // each waiter checks its own condition.
  std::condition_variable relay_changed;

  const ChangedCallback on_changed;
  const RpcCallback on_rpc;

  std::atomic<bool> stop{false};

  std::int64_t now_ms() const;
};

// The board's seq, read under the board lock.
std::uint64_t board_seq(HubShared& shared);

// 1 to 64 bytes of A-Z, a-z, 0-9, "-" and "_".
bool is_valid_hub_id(std::string_view text) noexcept;

}  // namespace lan_hub
