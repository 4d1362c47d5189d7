#pragma once
// The machine's private IPv4 addresses, for the page to show which address
// devices of the branch can reach the hub on.

#include <span>
#include <string>
#include <vector>

#include "support/ipv4.hpp"

namespace lan_hub {

// The private addresses among `addresses` as dotted decimal texts, sorted as
// texts, without repeats, at most 8.
std::vector<std::string> select_private_ipv4(std::span<const support::Ipv4> addresses);

// The private IPv4 addresses of the machine's interfaces; empty when the
// interfaces cannot be listed.
std::vector<std::string> private_ipv4_addresses();

}  // namespace lan_hub
