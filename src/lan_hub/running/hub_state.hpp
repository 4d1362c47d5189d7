#pragma once
// The kitchen hub's managed state: one mutex over the running hub, if any.

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lan_hub/running/running_hub.hpp"

namespace lan_hub {

struct HubState {
  std::mutex mutex;
  std::shared_ptr<RunningHub> hub;  // empty while no hub runs
};

// A handle of the running hub's shared state, taken under the HubState lock,
// which is released at once; the sentence above when no hub runs.
std::expected<std::shared_ptr<HubShared>, std::string> reach_running_hub(HubState& state);

}  // namespace lan_hub
