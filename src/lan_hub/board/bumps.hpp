#pragma once
// Bumps: items of one ticket moved one step through their kitchen states, by
// a device over the network or by the till.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lan_hub/board/shared_board.hpp"
#include "support/json.hpp"

namespace lan_hub {

struct BumpRequest {
  std::string ticket;
  std::vector<std::string> items;  // empty: every item of the ticket
  std::string action;              // start, ready, served or recall
};

struct BumpDone {
  std::uint64_t moved = 0;
  HubTicket ticket;  // a copy as it stands after the bump
};

using BumpOutcome = std::expected<BumpDone, std::string>;

// The state machine on one ticket; "unknown action" comes before "unknown
// ticket". The caller holds the board lock and has pruned the board.
BumpOutcome apply_bump(HubData& board, const BumpRequest& request, std::string_view actor, std::int64_t now);

// {"error", "ok": false} or {"moved", "ok": true, "seq", "ticket"}.
Json bump_reply(const BumpOutcome& outcome, std::uint64_t seq);

// POST "/v1/bump": the decrypted request, parsed with its repeated keys
// noted, and the envelope's device id. An object that gives one of the three
// fields twice is no bump request.
Json handle_bump(SharedBoard& board, const support::ParsedJson& request, std::string_view device);
// The same for a request whose repeated keys are not known.
Json handle_bump(SharedBoard& board, const Json& request, std::string_view device);

// The body of `lan_hub_bump` once the hub is reached; fails only when the
// hub is stopping.
std::expected<Json, std::string> bump_from_till(SharedBoard& board, const BumpRequest& request);

}  // namespace lan_hub
