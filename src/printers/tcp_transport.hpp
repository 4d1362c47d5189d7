#pragma once
// Raw printing to a network printer's raw socket port: connect, write every
// byte, shut down the sending side, and wait until the printer has taken
// them all. What the printer sends meanwhile is read and dropped.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace printers {

std::expected<void, std::string> send_over_tcp(const std::string& host, std::uint16_t port,
                                               std::span<const std::uint8_t> bytes);

}  // namespace printers
