/*
 * Browses multicast DNS for the hub service type until one fixed deadline and turns the resolved
 * services into list entries. lan_hub_discover owns the responder and the loop, add_discovered_hub
 * filters each service by branch and address, and to_json_text renders the result. Once a
 * responder exists, each way out shuts it down first.
 */
#include "lan_hub/presence/hub_discovery.hpp"

#include <algorithm>

#include "lan_hub/presence/mdns_advertisement.hpp"
#include "mdns/responder.hpp"
#include "support/ipv4.hpp"
#include "support/json.hpp"

namespace lan_hub {

std::chrono::milliseconds hub_discover_timeout(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return std::chrono::milliseconds(2500);
  // Out-of-range requests are pulled in, not refused: 0 gives 300 ms and 60000 gives 8000 ms.
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(*timeout_ms, 300, 8000));
}

void add_discovered_hub(std::vector<DiscoveredHub>& found, const mdns::ResolvedService& service,
                        std::string_view branch_hash) {
  const auto branch = mdns::txt_value(service.txt, "b");
  if (!branch || *branch != branch_hash) return;
  // A service of the right branch without "h" is still listed, with an empty hub id.
  const std::string hub = mdns::txt_value(service.txt, "h").value_or("");
  for (const support::Ipv4 address : service.addresses) {
    if (!support::is_private_ipv4(address)) continue;
    std::string host = support::ipv4_text(address);
    // Repeats are judged by host alone, so the first record for an address keeps its port and hub
    // id even when a later service names another port.
    if (std::ranges::any_of(found, [&](const DiscoveredHub& known) { return known.host == host; })) continue;
    found.push_back({std::move(host), service.port, hub});
  }
}

DiscoveredHubs lan_hub_discover(std::string_view branch_hash, std::optional<std::uint64_t> timeout_ms) {
  // Taken before the responder is created, so set-up counts against the time-out and each wait
  // gets just the time that is left.
  const auto deadline = std::chrono::steady_clock::now() + hub_discover_timeout(timeout_ms);
  auto responder = mdns::Responder::create();
  if (!responder) return {};
  auto receiver = responder->browse(kHubServiceType);
  if (!receiver) {
    responder->shutdown();
    return {};
  }
  DiscoveredHubs found;
  while (std::chrono::steady_clock::now() < deadline) {
    auto service = receiver->next_until(deadline);
    if (!service) break;
    add_discovered_hub(found.hubs, *service, branch_hash);
  }
  responder->stop_browse(kHubServiceType);
  responder->shutdown();
  return found;
}

std::string DiscoveredHubs::to_json_text() const {
  auto list = nlohmann::ordered_json::array();
  for (const auto& hub : hubs) list.push_back({{"host", hub.host}, {"port", hub.port}, {"hub", hub.hub}});
  // The "h" text comes from the network and may not be valid UTF-8; the default handler would
  // throw on it, this one substitutes U+FFFD.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lan_hub
