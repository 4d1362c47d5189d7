/*
 * Hands the given board to its lock-guarded base; the run is kept by reference, so it must outlive
 * this object.
 */
#include "lan_hub/board/shared_board.hpp"

namespace lan_hub {

SharedBoard::SharedBoard(HubRun& run, HubData board, std::filesystem::path state_path, ChangedCallback on_changed)
    : Guarded<HubData>(LockRank::Board, std::move(board)),
      run(run),
      state_path(std::move(state_path)),
      on_changed(std::move(on_changed)) {}

std::uint64_t board_seq(SharedBoard& board) { return board.lock()->seq; }

}  // namespace lan_hub
