/*
 * Copies the shared handle under the mutex, so the state outlives a stop that follows.
 */
#include "lan_hub/running/hub_state.hpp"

namespace lan_hub {

std::expected<std::shared_ptr<HubShared>, std::string> reach_running_hub(HubState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.hub) return std::unexpected(std::string(kHubNotRunning));
  return state.hub->shared;
}

}  // namespace lan_hub
