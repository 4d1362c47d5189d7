#include "lan_hub/board_change.hpp"

namespace lan_hub {

void announce_board_change(HubShared& shared, std::unique_lock<std::mutex>& lock) {
  if (auto saved = save_hub_board(shared.state_path, shared.board); !saved) {
    std::lock_guard error_lock(shared.save_error_mutex);
    shared.last_save_error = "Could not save: " + saved.error();
  }
  const std::uint64_t seq = shared.board.seq;
  lock.unlock();
  shared.board_changed.notify_all();
  if (shared.on_changed) shared.on_changed(seq);
}

void halt_board_changes(HubShared& shared) {
  shared.stop.store(true);
  // Taking the lock once waits out a change in flight; every later one sees the flag.
  { std::lock_guard drain(shared.board_mutex); }
  shared.board_changed.notify_all();
  shared.device_keys.close();
}

}  // namespace lan_hub
