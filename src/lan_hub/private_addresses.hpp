#pragma once
// The machine's private IPv4 addresses, for the page to show which address
// devices of the branch can reach the hub on.

#include <span>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace lan_hub {

// True for 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
bool is_private_ipv4(in_addr_t address_network_order) noexcept;

// The private addresses among `addresses` (network byte order) as dotted
// decimal texts, sorted as texts, without repeats, at most 8.
std::vector<std::string> select_private_ipv4(std::span<const in_addr_t> addresses);

// The private IPv4 addresses of the machine's interfaces; empty when the
// interfaces cannot be listed.
std::vector<std::string> private_ipv4_addresses();

}  // namespace lan_hub
