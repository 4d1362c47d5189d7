/*
 * Builds a service record from a hub's identity and addresses and keeps it registered on a
 * responder that the advertisement owns. advertise_hub makes the record and passes it to start,
 * which gives an object only after the registration was accepted. A non-null responder marks an
 * advertisement not yet withdrawn; withdraw clears it, and registered tests it.
 */
#include "lan_hub/presence/mdns_advertisement.hpp"

#include "support/ipv4.hpp"

namespace lan_hub {

std::string hub_instance_name(std::string_view hub_id) {
  std::string suffix;
  for (char c : hub_id) {
    // The limit counts kept characters, not those read: "ab-12_cd34ef" gives "ab12cd34".
    if (suffix.size() == 8) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) suffix += c;
  }
  return std::string(kProtocolName) + "-" + (suffix.empty() ? std::string("hub") : suffix);
}

mdns::ServiceRegistration hub_service_record(const HubAdvertised& hub) {
  mdns::ServiceRegistration record;
  record.instance = hub_instance_name(hub.hub_id);
  record.type = std::string(kHubServiceType);
  record.host = record.instance + ".local.";
  for (const auto& text : hub.addresses) {
    if (auto address = support::parse_ipv4(text)) record.addresses.push_back(*address);
  }
  record.port = hub.port;
  record.txt = {{"v", "1"}, {"b", hub.branch_hash}, {"h", hub.hub_id}};
  return record;
}

MdnsHubAdvertisement::MdnsHubAdvertisement(std::unique_ptr<mdns::Responder> responder, std::string full_name)
    : responder_(std::move(responder)), full_name_(std::move(full_name)) {}

MdnsHubAdvertisement::~MdnsHubAdvertisement() { withdraw(); }

void MdnsHubAdvertisement::withdraw() {
  // Null after the first withdrawal, so the destructor does nothing when the stop has already
  // withdrawn the service.
  if (!responder_) return;
  // The service has to be unregistered while the responder still runs, hence before the shutdown.
  responder_->unregister(full_name_);
  responder_->shutdown();
  responder_.reset();
}

std::unique_ptr<MdnsHubAdvertisement> MdnsHubAdvertisement::start(const mdns::ServiceRegistration& record) {
  // Tests the parsed addresses, so a hub whose address texts were all unreadable ends here too,
  // before a responder is created.
  if (record.addresses.empty()) return nullptr;
  auto responder = mdns::Responder::create();
  if (!responder) return nullptr;
  if (!responder->register_service(record)) {
    responder->shutdown();
    return nullptr;
  }
  // The constructor is private, which std::make_unique cannot reach. The full name is built from
  // the record's own instance and type, so later look-ups and the unregistering use the same name.
  return std::unique_ptr<MdnsHubAdvertisement>(
      new MdnsHubAdvertisement(std::move(responder), mdns::full_name(record.instance, record.type)));
}

bool MdnsHubAdvertisement::registered() const { return responder_ && responder_->is_registered(full_name_); }

std::unique_ptr<MdnsHubAdvertisement> advertise_hub(const HubAdvertised& hub) {
  return MdnsHubAdvertisement::start(hub_service_record(hub));
}

}  // namespace lan_hub
