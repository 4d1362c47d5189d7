#pragma once
// The board as the threads of a running hub share it: the tickets under the
// board lock, on which the long polls wait, and the last failed save.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lan_hub/board/board.hpp"
#include "lan_hub/guarded.hpp"
#include "lan_hub/hub_run.hpp"

namespace lan_hub {

// Called with the board's seq after a change, outside the board lock.
using ChangedCallback = std::function<void(std::uint64_t seq)>;

// Waiters are woken (all of them) after every board change and by the stop.
class SharedBoard : public Guarded<HubData> {
 public:
  SharedBoard(HubRun& run, HubData board, std::filesystem::path state_path, ChangedCallback on_changed);

  HubRun& run;
  const std::filesystem::path state_path;
  const ChangedCallback on_changed;
  // The latest failed save since launch; a later good save leaves it.
  Guarded<std::optional<std::string>> last_save_error{LockRank::SaveError};
};

// The board's seq, read under the board lock.
std::uint64_t board_seq(SharedBoard& board);

}  // namespace lan_hub
