/*
 * Converts IPv4 addresses between dotted text and a host-order number, and lists those of the
 * machine's interfaces.
 */
#include "support/ipv4.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>

namespace support {

std::string ipv4_text(Ipv4 address) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(address.octet(i));
  }
  return text;
}

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned octet = 0;
    // Takes at most four digits: enough for 1234 to be refused below as too long, and too few for
    // the octet to overflow.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
      octet = octet * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    // A lone 0 passes but 01 is refused, so each address has one accepted spelling.
    if (digits == 0 || digits > 3 || octet > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
    text.remove_prefix(digits);
    value = (value << 8) | octet;
  }
  if (!text.empty()) return std::nullopt;
  return Ipv4{value};
}

std::vector<Ipv4> interface_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<Ipv4> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // The system may list an interface entry without an address.
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      addresses.push_back(Ipv4{ntohl(in->sin_addr.s_addr)});
    }
  }
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace support
