#pragma once
// The record the page reads about its kitchen hub: `lan_hub_status`, and the
// reply of `lan_hub_start`.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lan_hub/running/hub_state.hpp"

namespace lan_hub {

struct HubClient {
  std::string device;
  std::int64_t last_seen = 0;
  friend bool operator==(const HubClient&, const HubClient&) = default;
};

// Without a hub every field keeps the value given here.
struct HubStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::vector<std::string> addresses;
  std::string hub_id;
  std::string branch_hash;
  std::optional<std::int64_t> started_at;
  std::string epoch;
  std::uint64_t seq = 0;
  std::uint64_t tickets = 0;
  bool mdns = false;
  std::uint64_t requests = 0;
  std::uint64_t refused = 0;
  std::vector<HubClient> clients;  // by device id, in byte order
  std::optional<std::string> error;
  std::uint64_t peers = 0;
  std::uint64_t rpc_waiting = 0;

  // The page's form: `write_hub_status`.
  std::string to_json_text() const;
};

// A copy of the hub's state; the caller holds the HubState lock. Takes the
// board lock, and inside it the last-seen table, the last save error and
// the relay, so that the board and the save error are seen together.
HubStatus hub_status_snapshot(const RunningHub* hub);

// The keys in the order of the record's fields.
nlohmann::ordered_json hub_status_json(const HubStatus& status);
// Compact JSON text of the above.
std::string write_hub_status(const HubStatus& status);

// The body of `lan_hub_status`: answers also when no hub runs.
HubStatus lan_hub_status(HubState& state);

}  // namespace lan_hub
