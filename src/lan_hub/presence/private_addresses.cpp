/*
 * Filters the machine's interface addresses down to a short, sorted list of private ones.
 */
#include "lan_hub/presence/private_addresses.hpp"

#include <algorithm>

namespace lan_hub {

std::vector<std::string> select_private_ipv4(std::span<const support::Ipv4> addresses) {
  std::vector<std::string> texts;
  for (support::Ipv4 address : addresses) {
    if (support::is_private_ipv4(address)) texts.push_back(support::ipv4_text(address));
  }
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  if (texts.size() > 8) texts.resize(8);
  return texts;
}

std::vector<std::string> private_ipv4_addresses() { return select_private_ipv4(support::interface_ipv4_addresses()); }

}  // namespace lan_hub
