#pragma once
// The kitchen hub's managed state: one mutex over the running hub, if any.

#include <memory>
#include <mutex>

namespace lan_hub {

class RunningHub;

struct HubState {
  std::mutex mutex;
  std::shared_ptr<RunningHub> hub;  // empty while no hub runs
};

}  // namespace lan_hub
