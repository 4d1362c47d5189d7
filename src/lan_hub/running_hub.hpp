#pragma once
// A running hub as the commands own it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lan_hub/hub_shared.hpp"

namespace lan_hub {

struct RunningHub {
  std::shared_ptr<HubShared> shared;
  std::vector<std::string> addresses;  // private IPv4 addresses found at launch
  std::uint16_t port = 0;              // as the page asked for it
  std::int64_t started_at = 0;
};

}  // namespace lan_hub
