/*
 * Checks that select_private_ipv4 picks the private addresses out of a mixed list and returns them
 * as text, sorted, without repeats and cut to eight.
 */
#include "lan_hub/presence/private_addresses.hpp"

#include <gtest/gtest.h>

namespace lan_hub {
namespace {

using support::Ipv4;

TEST(SelectPrivateIpv4, SortedAsTextWithoutRepeatsAtMostEight) {
  const std::vector<Ipv4> addresses{
      Ipv4::from_octets(192, 168, 1, 9), Ipv4::from_octets(127, 0, 0, 1),    Ipv4::from_octets(192, 168, 1, 10),
      Ipv4::from_octets(172, 32, 0, 1),  Ipv4::from_octets(172, 31, 255, 1), Ipv4::from_octets(169, 254, 0, 7),
      Ipv4::from_octets(192, 168, 1, 9), Ipv4::from_octets(100, 64, 0, 1),   Ipv4::from_octets(10, 0, 0, 1)};
  EXPECT_EQ(select_private_ipv4(addresses),
            (std::vector<std::string>{"10.0.0.1", "172.31.255.1", "192.168.1.10", "192.168.1.9"}));

  std::vector<Ipv4> many;
  for (std::uint8_t i = 1; i <= 12; ++i) many.push_back(Ipv4::from_octets(10, 0, 0, i));
  // Sorting comes before the cut, so .10 to .12 stay and .6 to .9 are lost.
  EXPECT_EQ(select_private_ipv4(many), (std::vector<std::string>{"10.0.0.1", "10.0.0.10", "10.0.0.11", "10.0.0.12",
                                                                 "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}));
  EXPECT_TRUE(select_private_ipv4(std::vector{Ipv4::from_octets(8, 8, 8, 8)}).empty());
}

}  // namespace
}  // namespace lan_hub
