#pragma once
// Raw printing: the page's printer bytes, unchanged, to one printer.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "printers/printer_target.hpp"
#include "printers/usb_devices.hpp"

namespace printers {

// Chooses the transport by the target's kind. Blocks until the bytes are
// handed over (or refused); nothing is read back from the printer.
std::expected<void, std::string> print_raw_blocking(const PrinterTarget& target, std::span<const std::uint8_t> bytes,
                                                    UsbBackend& usb = system_usb_backend());

}  // namespace printers
