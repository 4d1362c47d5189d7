#pragma once
// The bodies of the page's serial commands. Each opens its own port and has
// closed it again when it returns.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serial_ports/port_listing.hpp"
#include "serial_ports/serial_error.hpp"

namespace serial_ports {

// ESC p 0 25 250: pulse drawer pin 2, 50 ms on and 500 ms off.
inline constexpr std::uint8_t kCashDrawerPulse[] = {0x1B, 0x70, 0x00, 0x19, 0xFA};

// The listed ports that the page is shown, in enumeration order.
std::expected<std::vector<SerialPortInfo>, SerialCommandError> list_serial_ports(const SystemRoots& roots = {});

// Writes `data` and flushes; empty data is refused before any port is opened.
std::expected<void, SerialCommandError> serial_write(std::string_view port, std::uint32_t baud_rate,
                                                     std::span<const std::uint8_t> data);

// Whether the port opens; it is closed again at once and nothing is written.
std::expected<void, SerialCommandError> serial_probe(std::string_view port, std::uint32_t baud_rate);

// Sends the cash-drawer pulse in one write and flushes.
std::expected<void, SerialCommandError> open_cash_drawer(std::string_view port, std::uint32_t baud_rate);

}  // namespace serial_ports
