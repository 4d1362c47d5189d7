#pragma once
// Raw printing to a printer on a serial port (also Bluetooth serial links).

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace printers {

// `port` is the path as the user configured it; sentences quote it so.
std::expected<void, std::string> send_over_serial(const std::string& port, std::uint32_t baud,
                                                  std::span<const std::uint8_t> bytes);

}  // namespace printers
