#pragma once
// The read side of the board: the feed of changed tickets, the compact board
// view, their long polls, the till's own view, and the two page events.

#include <cstdint>
#include <optional>
#include <vector>

#include "lan_hub/board/shared_board.hpp"

namespace lan_hub {

// Copies of the tickets whose seq is above `since`, by seq (stable: equal
// seqs keep the board's cid order).
std::vector<HubTicket> tickets_since(const std::map<std::string, HubTicket>& tickets, std::uint64_t since);
Json write_ticket_list(const std::vector<HubTicket>& tickets);

// The compact view of an open ticket with live items that are not all
// served; nothing otherwise.
std::optional<Json> board_ticket_view(const HubTicket& ticket);
Json board_item_views(const std::vector<const HubItem*>& live_items);

// POST "/v1/feed" and POST "/v1/board": answer at once when there is news,
// else wait for a change, the deadline or the stop.
Json handle_feed(SharedBoard& board, const Json& request);
Json handle_board(SharedBoard& board, const Json& request);

// The body of `lan_hub_state` once the hub is reached: no waiting, no reset.
Json hub_state_view(SharedBoard& board, std::uint64_t since);

}  // namespace lan_hub
