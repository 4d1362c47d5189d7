/*
 * Builds the state a hub's threads share from its settings, and on the stop shuts it down in a
 * fixed order.
 */
#include "lan_hub/service/hub_shared.hpp"

#include "lan_hub/board/board_change.hpp"

namespace lan_hub {

// device_keys reads the member hub_key, which must therefore stay declared before it.
HubShared::HubShared(HubSettings settings)
    : HubRun(*settings.clock),
      hub_id(std::move(settings.hub_id)),
      branch_hash(std::move(settings.branch_hash)),
      hub_key(settings.hub_key),
      device_keys(hub_key),
      board(*this, std::move(settings.board), std::move(settings.state_path), std::move(settings.on_changed)),
      relay(*this, std::move(settings.on_rpc)) {}

void halt_hub(HubShared& shared) {
  halt_board_changes(shared.board);
  shared.device_keys.close();
  wake_relay_waiters(shared.relay);
}

}  // namespace lan_hub
