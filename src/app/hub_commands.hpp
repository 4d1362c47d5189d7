#pragma once
// Kitchen hub commands that the dispatcher starts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/app.hpp"
#include "lan_hub/relay/paired_devices.hpp"
#include "lan_hub/running/hub_start.hpp"
#include "lan_hub/running/hub_state.hpp"
#include "lan_hub/running/hub_status.hpp"
#include "support/json.hpp"

namespace app {

// What a hub started by this program works with: the application data folder,
// the page's two events, and its advertisement by multicast DNS.
lan_hub::HubEnvironment hub_environment(fw::App& app);

// Starts the kitchen hub, or keeps a running one with identical settings:
// its status record, or the sentence of what was refused.
std::expected<lan_hub::HubStatus, std::string> lan_hub_start(fw::App& app, lan_hub::HubState& state,
                                                             std::string key_b64, std::string shop,
                                                             std::string branch, std::optional<std::string> hub_id,
                                                             std::optional<std::uint16_t> port);

// Bodies of the commands that need a running hub. Each reaches the hub
// through `state` and fails with "The kitchen hub is not running." without one.

// One fire, void or cancel event of the till: {"changed", "seq"}. A malformed
// event is refused before the hub is looked at.
std::expected<fw::Json, std::string> lan_hub_publish(lan_hub::HubState& state, const fw::Json& event);

// The tickets changed after `since` (absent: 0): {"epoch", "reset", "seq", "tickets"}.
std::expected<fw::Json, std::string> lan_hub_state(lan_hub::HubState& state, std::optional<std::uint64_t> since);

// Moves items of a ticket on behalf of the till: the bump reply object.
std::expected<fw::Json, std::string> lan_hub_bump(lan_hub::HubState& state, std::string ticket,
                                                  std::vector<std::string> items, std::string action);

// Replaces the paired devices and the floor authorisation: null.
std::expected<void, std::string> lan_hub_set_peers(lan_hub::HubState& state, const std::vector<lan_hub::Peer>& peers,
                                                   const std::optional<lan_hub::FloorAuth>& floor);

// Every call that waits for the page, oldest first, each now in flight: the
// list of call records with their keys in the record's order.
std::expected<support::JsonText, std::string> lan_hub_rpc_take(lan_hub::HubState& state);

// The page's answer to call `id`: null. A result that is neither an object
// nor null is refused before the hub is looked at.
std::expected<void, std::string> lan_hub_rpc_reply(lan_hub::HubState& state, const std::string& id,
                                                   const fw::Json& result);

// Raises the floor revision: the new revision.
std::expected<std::uint64_t, std::string> lan_hub_touch(lan_hub::HubState& state);

// The two events to the page that a running hub announces; a failure to emit
// is ignored.
void emit_lan_hub_changed(fw::App& app, std::uint64_t seq);
void emit_lan_hub_rpc(fw::App& app);

}  // namespace app
