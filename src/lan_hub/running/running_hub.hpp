#pragma once
// A running hub as the commands own it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/thread.hpp"
#include "lan_hub/presence/hub_advertiser.hpp"
#include "lan_hub/server/hub_server.hpp"
#include "lan_hub/service/hub_shared.hpp"

namespace lan_hub {

struct RunningHub {
  std::shared_ptr<HubShared> shared;
  // The "lan-hub" thread holds the other handle of the server.
  std::shared_ptr<HubServer> server;
  std::optional<fw::ThreadHandle> hub_thread;  // taken and joined by the stop
  std::unique_ptr<HubAdvertisement> advertisement;
  std::vector<std::string> addresses;  // private IPv4 addresses found at launch
  std::uint16_t port = 0;              // as the page asked for it
  std::int64_t started_at = 0;
};

}  // namespace lan_hub
