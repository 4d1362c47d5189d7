/*
 * Copies the running hub's state into a plain record and writes that record as JSON.
 * lan_hub_status holds the HubState mutex while hub_status_snapshot takes the inner locks,
 * starting with the board. The JSON functions work on the finished copy and need no lock.
 */
#include "lan_hub/running/hub_status.hpp"

#include "lan_hub/service/last_seen.hpp"

namespace lan_hub {

HubStatus hub_status_snapshot(const RunningHub* hub) {
  HubStatus status;
  if (hub == nullptr) return status;
  HubShared& shared = *hub->shared;

  // Held until the return, so epoch, seq and the ticket count belong to one state of the board.
  const auto board = shared.board.lock();
  const std::int64_t now = shared.now_ms();
  {
    // The table is ordered by device id in byte order, as the list must be.
    const auto last_seen = shared.last_seen.lock();
    for (const auto& [device, seen_at] : *last_seen) {
      if (seen_recently(seen_at, now)) status.clients.push_back(HubClient{device, seen_at});
    }
  }

  status.port = hub->port;
  status.addresses = hub->addresses;
  status.started_at = hub->started_at;
  // False both without an advertisement and while one exists but is not registered.
  status.mdns = hub->advertisement != nullptr && hub->advertisement->registered();
  status.hub_id = shared.hub_id;
  status.branch_hash = shared.branch_hash;
  status.requests = shared.requests.load();
  status.refused = shared.refused.load();

  status.epoch = board->epoch;
  status.seq = board->seq;
  status.tickets = board->tickets.size();

  const auto save_error = shared.board.last_save_error.lock();
  status.error = *save_error;
  // Locked last, because no other hub lock may be taken while the relay's is held.
  const auto relay = shared.relay.lock();
  status.peers = relay->peers.size();
  status.rpc_waiting = relay->queue.size();
  status.running = true;
  return status;
}

// The order of the assignments is the order of the output, as ordered_json keeps insertion order
// where plain json would sort the keys.
nlohmann::ordered_json hub_status_json(const HubStatus& status) {
  nlohmann::ordered_json clients = nlohmann::ordered_json::array();
  for (const HubClient& client : status.clients) {
    nlohmann::ordered_json entry;
    entry["device"] = client.device;
    entry["last_seen"] = client.last_seen;
    clients.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["running"] = status.running;
  out["port"] = status.port;
  out["addresses"] = status.addresses;
  out["hub_id"] = status.hub_id;
  out["branch_hash"] = status.branch_hash;
  // Without a start time the key stays and its value is null; the error below works the same way.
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
  // The -1 means no line breaks or indentation. With the replace handler, invalid UTF-8 in a
  // device id or error text becomes a replacement character instead of an exception.
  return hub_status_json(status).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string HubStatus::to_json_text() const { return write_hub_status(*this); }

HubStatus lan_hub_status(HubState& state) {
  std::lock_guard lock(state.mutex);
  return hub_status_snapshot(state.hub.get());
}

}  // namespace lan_hub
