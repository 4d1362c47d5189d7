/*
 * Reads the IPv4 addresses of the interfaces through getifaddrs and reduces them to a short list
 * of private ones. Addresses stay in network byte order throughout; is_private_ipv4 converts its
 * own copy for the range test.
 */
#include "lan_hub/private_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>

namespace lan_hub {

bool is_private_ipv4(in_addr_t address_network_order) noexcept {
  std::uint32_t a = ntohl(address_network_order);
  return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
}

std::vector<std::string> select_private_ipv4(std::span<const in_addr_t> addresses) {
  std::vector<std::string> texts;
  for (in_addr_t address : addresses) {
    if (!is_private_ipv4(address)) continue;
    char buffer[INET_ADDRSTRLEN];
    in_addr in{address};
    if (inet_ntop(AF_INET, &in, buffer, sizeof buffer) != nullptr) texts.emplace_back(buffer);
  }
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  if (texts.size() > 8) texts.resize(8);
  return texts;
}

std::vector<std::string> private_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::vector<in_addr_t> addresses;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface entry may carry no address at all, and the cast below is valid only for the
    // AF_INET family.
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
  }
  // The addresses were copied by value, so the list can go before they are used.
  freeifaddrs(list);
  return select_private_ipv4(addresses);
}

}  // namespace lan_hub
