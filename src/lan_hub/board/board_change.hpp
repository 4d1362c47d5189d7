#pragma once
// The one road of every board change (bumps and till events): under the
// board lock prune, apply, and when anything changed save, then wake the long
// polls and announce the new seq after the lock is released.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "lan_hub/board/shared_board.hpp"

namespace lan_hub {

// Saves the board (a failure becomes the hub's last save error), releases
// `locked`, wakes the board's waiters and calls the changed callback.
void announce_board_change(SharedBoard& board, SharedBoard::Locked& locked);

// The board side of stopping a hub: sets the stop flag, waits for a change
// already under way to be saved, and wakes every long poll. After it
// returns no change of this hub reaches the board file, so a newer hub of
// the same branch may load and write it.
void halt_board_changes(SharedBoard& board);

// Runs `apply(board, now)` after the prune; nothing when the hub is stopping,
// which applies no change any more (an old hub's late request must not
// overwrite the file that a newer hub of the same branch writes).
template <class Apply>
auto change_board(SharedBoard& board, Apply&& apply)
    -> std::optional<std::invoke_result_t<Apply&, HubData&, std::int64_t>> {
  auto locked = board.lock();
  if (board.run.stop.load()) return std::nullopt;
  const std::uint64_t seq_before = locked->seq;
  const bool pruned = prune_old_tickets(*locked, board.run.now_ms());
  auto result = apply(*locked, board.run.now_ms());
  if (pruned || locked->seq != seq_before) announce_board_change(board, locked);
  return result;
}

}  // namespace lan_hub
