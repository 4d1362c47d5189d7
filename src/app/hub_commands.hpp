#pragma once
// Kitchen hub commands that the dispatcher starts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/call.hpp"
#include "lan_hub/hub_state.hpp"

namespace app {

// Inline: the machine's private IPv4 addresses; never fails.
void lan_private_addresses_command(fw::NativeCall& call);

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

// Task starts: read the arguments, run the body, answer the call.
void lan_hub_publish_command(fw::NativeCall& call);
void lan_hub_state_command(fw::NativeCall& call);
void lan_hub_bump_command(fw::NativeCall& call);

}  // namespace app
