#pragma once
// Finding the kitchen hubs of one branch on the shop's network.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mdns/service.hpp"

namespace lan_hub {

struct DiscoveredHub {
  std::string host;  // a private IPv4 address, dotted
  std::uint16_t port = 0;
  std::string hub;  // TXT "h", or empty
};

// 2500 ms when absent, else at least 300 and at most 8000 ms.
std::chrono::milliseconds hub_discover_timeout(std::optional<std::uint64_t> timeout_ms);

// Adds the records of one resolved service: only a service whose TXT "b"
// equals `branch_hash` byte for byte, one record per private IPv4 address
// that no record holds yet.
void add_discovered_hub(std::vector<DiscoveredHub>& found, const mdns::ResolvedService& service,
                        std::string_view branch_hash);

// The hubs found, in the order they were found.
struct DiscoveredHubs {
  std::vector<DiscoveredHub> hubs;
  // An array of {"host", "port", "hub"}, keys in that order.
  std::string to_json_text() const;
};

// Browses for hubs until the time-out (see hub_discover_timeout) and gives
// those of the branch. Whatever goes wrong with multicast DNS gives a
// shorter or empty list.
DiscoveredHubs lan_hub_discover(std::string_view branch_hash, std::optional<std::uint64_t> timeout_ms);

}  // namespace lan_hub
