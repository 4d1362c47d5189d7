#pragma once
// The running hub's multicast DNS service, by which tills and devices of the
// branch find it without anyone typing an address.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lan_hub/presence/hub_advertiser.hpp"
#include "lan_hub/protocol.hpp"
#include "mdns/responder.hpp"
#include "mdns/service.hpp"

namespace lan_hub {

inline constexpr std::string_view kHubServiceType = "_vureruru._tcp.local.";
static_assert(kHubServiceType.substr(1).starts_with(kProtocolName));

// "vureruru-" and the first 8 ASCII letters and digits of the hub id, case
// kept, every other character skipped; "vureruru-hub" when there are none.
std::string hub_instance_name(std::string_view hub_id);

// The service record of a hub: instance and host name ("<instance>.local."),
// the addresses, the port, and the TXT properties "v" (1), "b" (the branch
// hash) and "h" (the hub id). An address that is not dotted IPv4 is left out.
mdns::ServiceRegistration hub_service_record(const HubAdvertised& hub);

// A hub's service registered on a responder of its own.
class MdnsHubAdvertisement final : public HubAdvertisement {
 public:
  // Nothing when there is no address to advertise, the responder cannot be
  // created or the registration is refused; the hub then runs unadvertised.
  static std::unique_ptr<MdnsHubAdvertisement> start(const mdns::ServiceRegistration& record);

  MdnsHubAdvertisement(const MdnsHubAdvertisement&) = delete;
  MdnsHubAdvertisement& operator=(const MdnsHubAdvertisement&) = delete;
  // Withdraws the service unless that was done.
  ~MdnsHubAdvertisement() override;

  // Unregisters the service (goodbye packets), then shuts the responder
  // down, waiting for neither answer. Later calls do nothing.
  void withdraw() override;

  // False once withdrawn, or once another machine turned out to hold the name.
  bool registered() const override;
  const std::string& full_name() const { return full_name_; }

 private:
  MdnsHubAdvertisement(std::unique_ptr<mdns::Responder> responder, std::string full_name);
  std::unique_ptr<mdns::Responder> responder_;
  std::string full_name_;
};

// The advertiser of the hubs this program starts (the hub passes the port it
// actually listens on).
std::unique_ptr<MdnsHubAdvertisement> advertise_hub(const HubAdvertised& hub);

}  // namespace lan_hub
