#pragma once
// The printers that one service resolved by multicast DNS stands for.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mdns/service.hpp"
#include "support/ipv4.hpp"

namespace discovery {

// One resolved service address of the printer browse.
struct MdnsPrinterHit {
  std::string instance;  // possibly empty
  std::string type;      // "_ipp._tcp"
  support::Ipv4 address;
  std::uint16_t port = 0;
};

// Undoes the escapes of DNS names, left to right: "\" and three ASCII digits
// give the character of that decimal code point (0 to 999), "\" and any other
// character give that character, a "\" at the very end stays.
std::string unescape_dns_name(std::string_view name);

// The instance name of a full name: the full name without its type with
// domain and the dots before it (the whole full name when it does not end
// with the type), unescaped, white space trimmed at both ends.
std::string printer_instance_name(std::string_view full_name, std::string_view type_with_domain);

// "_ipp._tcp.local." gives "_ipp._tcp": the final dots removed, then cut
// before the first ".local" when there is one.
std::string printer_service_type(std::string_view type_with_domain);

// One hit per IPv4 address of the service; none without an address.
std::vector<MdnsPrinterHit> printer_hits(const mdns::ResolvedService& service);

}  // namespace discovery
