#pragma once
// IPv4 addresses as numbers in host byte order, so that comparing two
// addresses compares their octets in order (10.0.0.9 before 10.0.0.10), and
// the IPv4 addresses of the machine's interfaces.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct Ipv4 {
  std::uint32_t value = 0;

  static constexpr Ipv4 from_octets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return Ipv4{(std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d};
  }
  constexpr std::uint8_t octet(int index) const { return static_cast<std::uint8_t>(value >> (8 * (3 - index))); }

  auto operator<=>(const Ipv4&) const = default;
};

// Dotted decimal without leading zeros.
std::string ipv4_text(Ipv4 address);

// Only the strict dotted form of four decimal octets.
std::optional<Ipv4> parse_ipv4(std::string_view text);

// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
constexpr bool is_private_ipv4(Ipv4 address) {
  const auto a = address.octet(0);
  const auto b = address.octet(1);
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// Every IPv4 address of the machine's interfaces, one per interface address,
// in the system's order; empty when the interfaces cannot be listed.
std::vector<Ipv4> interface_ipv4_addresses();

}  // namespace support
