#pragma once
// The one seam through which a starting hub announces itself on the local
// network (multicast DNS). Without an advertiser the hub runs unadvertised
// and its status reports `mdns` false.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lan_hub {

// What the advertisement tells: the hub's identity and where to reach it.
struct HubAdvertised {
  std::string hub_id;
  std::string branch_hash;
  std::vector<std::string> addresses;  // the private IPv4 addresses, never empty
  std::uint16_t port = 0;              // the port actually listened on
};

// A registered advertisement. The stop calls `withdraw` before releasing it.
class HubAdvertisement {
 public:
  virtual ~HubAdvertisement() = default;
  // Unregisters the service, then shuts the responder down, waiting for
  // neither answer.
  virtual void withdraw() = 0;
  // False once the service is known not to stand on the network (probing
  // found its name held by another machine); the status then reports `mdns`
  // false.
  virtual bool registered() const { return true; }
};

// Registers the hub's service; nothing when the responder could not be made
// or the registration failed (the hub then runs unadvertised, silently).
using HubAdvertiser = std::function<std::unique_ptr<HubAdvertisement>(const HubAdvertised&)>;

}  // namespace lan_hub
