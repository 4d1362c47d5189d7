#include "lan_hub/board/board_change.hpp"

namespace lan_hub {

void announce_board_change(SharedBoard& board, SharedBoard::Locked& locked) {
  if (auto saved = save_hub_board(board.state_path, *locked); !saved) {
    *board.last_save_error.lock() = "Could not save: " + saved.error();
  }
  const std::uint64_t seq = locked->seq;
  locked.unlock();
  board.notify_all();
  if (board.on_changed) board.on_changed(seq);
}

void halt_board_changes(SharedBoard& board) {
  board.run.stop.store(true);
  // Taking the lock once waits out a change in flight; every later one sees the flag.
  { auto drain = board.lock(); }
  board.notify_all();
}

}  // namespace lan_hub
