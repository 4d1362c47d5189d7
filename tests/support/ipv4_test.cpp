/*
 * Checks IPv4 addresses built from four octets: their text, strict parsing, order and the private
 * ranges. ipv4_text also labels a failing row of the range table.
 */
#include "support/ipv4.hpp"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(Ipv4, TextAndStrictParsing) {
  EXPECT_EQ(ipv4_text(Ipv4::from_octets(192, 168, 1, 10)), "192.168.1.10");
  EXPECT_EQ(ipv4_text(Ipv4::from_octets(0, 0, 0, 0)), "0.0.0.0");
  EXPECT_EQ(parse_ipv4("10.0.0.255"), Ipv4::from_octets(10, 0, 0, 255));
  EXPECT_EQ(parse_ipv4("255.255.255.255"), Ipv4::from_octets(255, 255, 255, 255));
  // The whole text must be four plain numbers from 0 to 255: a trailing dot, a blank at either end
  // or a leading zero as in "01" refuses it.
  for (const char* bad : {"", "10.0.0", "10.0.0.256", "10.0.0.1.", "10.0.0.01", "10..0.1", " 10.0.0.1", "10.0.0.1 ",
                          "a.b.c.d", "1000.0.0.1", "10.0.0.-1"}) {
    EXPECT_EQ(parse_ipv4(bad), std::nullopt) << bad;
  }
}

TEST(Ipv4, OrderFollowsTheOctets) {
  EXPECT_LT(Ipv4::from_octets(10, 0, 0, 9), Ipv4::from_octets(10, 0, 0, 10));
  EXPECT_LT(Ipv4::from_octets(172, 16, 0, 1), Ipv4::from_octets(192, 168, 1, 2));
}

TEST(Ipv4, PrivateRanges) {
  struct Case {
    Ipv4 address;
    bool is_private;
  };
  for (const Case& c : {Case{Ipv4::from_octets(10, 255, 0, 1), true}, Case{Ipv4::from_octets(172, 16, 0, 1), true},
                        Case{Ipv4::from_octets(172, 31, 255, 1), true}, Case{Ipv4::from_octets(172, 32, 0, 1), false},
                        Case{Ipv4::from_octets(172, 15, 255, 255), false},
                        Case{Ipv4::from_octets(192, 168, 0, 1), true}, Case{Ipv4::from_octets(192, 169, 0, 1), false},
                        Case{Ipv4::from_octets(169, 254, 1, 1), false}, Case{Ipv4::from_octets(100, 64, 0, 1), false},
                        Case{Ipv4::from_octets(127, 0, 0, 1), false}, Case{Ipv4::from_octets(8, 8, 8, 8), false}}) {
    EXPECT_EQ(is_private_ipv4(c.address), c.is_private) << ipv4_text(c.address);
  }
}

}  // namespace
}  // namespace support
