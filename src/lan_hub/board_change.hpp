#pragma once
// The one road of every board change (bumps and till events): under the
// board lock prune, apply, and when anything changed save, then wake the long
// polls and announce the new seq after the lock is released.

#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>

#include "lan_hub/hub_shared.hpp"

namespace lan_hub {

// Saves the board (a failure becomes the hub's last save error), releases
// `lock`, wakes the board's waiters and calls the changed callback.
void announce_board_change(HubShared& shared, std::unique_lock<std::mutex>& lock);

// The board side of stopping a hub: sets the stop flag, waits for a change
// already under way to be saved, and wakes every long poll. After it
// returns no change of this hub reaches the board file, so a newer hub of
// the same branch may load and write it. It also wipes the hub's cached
// device keys: a request still under way derives its own.
void halt_board_changes(HubShared& shared);

// Runs `apply(board, now)` after the prune; nothing when the hub is stopping,
// which applies no change any more (an old hub's late request must not
// overwrite the file that a newer hub of the same branch writes).
template <class Apply>
auto change_board(HubShared& shared, Apply&& apply)
    -> std::optional<std::invoke_result_t<Apply&, HubData&, std::int64_t>> {
  std::unique_lock lock(shared.board_mutex);
  if (shared.stop.load()) return std::nullopt;
  const std::uint64_t seq_before = shared.board.seq;
  const bool pruned = prune_old_tickets(shared.board, shared.now_ms());
  auto result = apply(shared.board, shared.now_ms());
  if (pruned || shared.board.seq != seq_before) announce_board_change(shared, lock);
  return result;
}

}  // namespace lan_hub
