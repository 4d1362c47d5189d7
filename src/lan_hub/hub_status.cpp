/*
 * Copies a running hub's figures into a plain status value and writes that value as JSON. The
 * snapshot is taken under the hub state's mutex and the hub's own locks, while the writing works
 * on the copy alone and needs no lock.
 */
#include "lan_hub/hub_status.hpp"

#include "lan_hub/last_seen.hpp"

namespace lan_hub {

HubStatus hub_status_snapshot(const RunningHub* hub) {
  HubStatus status;
  // With no hub the defaults are the answer; running is set only as the last step below.
  if (hub == nullptr) return status;
  HubShared& shared = *hub->shared;

  // Held to the return, so epoch, seq and ticket count belong to one state of the board. The
  // caller must not hold this mutex already.
  std::lock_guard board_lock(shared.board_mutex);
  const std::int64_t now = shared.now_ms();
  {
    // The table is ordered by device id in byte order, as the list must be.
    std::lock_guard seen_lock(shared.last_seen_mutex);
    for (const auto& [device, last_seen] : shared.last_seen) {
      // Devices not seen recently are left out of the list but stay in the table.
      if (seen_recently(last_seen, now)) status.clients.push_back(HubClient{device, last_seen});
    }
  }

  status.port = hub->port;
  status.addresses = hub->addresses;
  status.started_at = hub->started_at;
  status.mdns = hub->advertisement != nullptr && hub->advertisement->registered();
  status.hub_id = shared.hub_id;
  status.branch_hash = shared.branch_hash;
  status.requests = shared.requests.load();
  status.refused = shared.refused.load();

  status.epoch = shared.board.epoch;
  status.seq = shared.board.seq;
  status.tickets = shared.board.tickets.size();

  std::lock_guard error_lock(shared.save_error_mutex);
  status.error = shared.last_save_error;
  {
    std::lock_guard relay_lock(shared.relay_mutex);
    status.peers = shared.relay.peers.size();
  }
  {
    std::lock_guard relay_lock(shared.relay_mutex);
    status.rpc_waiting = shared.relay.queue.size();
  }
  status.running = true;
  return status;
}

nlohmann::ordered_json hub_status_json(const HubStatus& status) {
  nlohmann::ordered_json clients = nlohmann::ordered_json::array();
  for (const HubClient& client : status.clients) {
    nlohmann::ordered_json entry;
    entry["device"] = client.device;
    entry["last_seen"] = client.last_seen;
    clients.push_back(std::move(entry));
  }
  // Members are written in the order of these lines, since ordered_json does not sort them by
  // name.
  nlohmann::ordered_json out;
  out["running"] = status.running;
  out["port"] = status.port;
  out["addresses"] = status.addresses;
  out["hub_id"] = status.hub_id;
  out["branch_hash"] = status.branch_hash;
  out["started_at"] = status.started_at ? nlohmann::ordered_json(*status.started_at) : nullptr;
  out["epoch"] = status.epoch;
  out["seq"] = status.seq;
  out["tickets"] = status.tickets;
  out["mdns"] = status.mdns;
  out["requests"] = status.requests;
  out["refused"] = status.refused;
  out["clients"] = std::move(clients);
  out["error"] = status.error ? nlohmann::ordered_json(*status.error) : nullptr;
  out["peers"] = status.peers;
  out["rpc_waiting"] = status.rpc_waiting;
  return out;
}

std::string write_hub_status(const HubStatus& status) {
  // With replace, bytes that are not valid UTF-8 become U+FFFD; the default handler would throw on
  // them.
  return hub_status_json(status).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string HubStatus::to_json_text() const { return write_hub_status(*this); }

HubStatus lan_hub_status(HubState& state) {
  // Held through the whole snapshot, so code that takes this mutex cannot swap or release the hub
  // while it is being read.
  std::lock_guard lock(state.mutex);
  return hub_status_snapshot(state.hub.get());
}

}  // namespace lan_hub
