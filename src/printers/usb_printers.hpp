#pragma once
// Printers attached by USB: listing them and sending raw bytes to one.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "printers/printer_target.hpp"
#include "printers/usb_devices.hpp"

namespace printers {

struct UsbPrinter {
  std::string key;
  std::string name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
  std::optional<std::string> serial;
  // "{bus}-{address}"
  std::optional<std::string> path;
  std::optional<std::string> command_set;
};

// All nine keys in declared order (so not the byte-ordered Json); absent
// values are null.
nlohmann::ordered_json to_json(const UsbPrinter& printer);

struct PrinterEndpoint {
  std::uint8_t interface_number = 0;
  std::uint8_t alternate_setting = 0;
  std::uint8_t endpoint_address = 0;
};

// The first bulk output endpoint of a printer-class interface of the
// device's active configuration (or of its first one).
std::optional<PrinterEndpoint> find_printer_bulk_out_endpoint(UsbDeviceList& devices, std::size_t device);

// The display name from the manufacturer and product strings.
std::string usb_printer_name(const std::optional<std::string>& manufacturer, const std::optional<std::string>& model,
                             std::uint16_t vid, std::uint16_t pid);

std::expected<std::vector<UsbPrinter>, std::string> enumerate_usb_printers(UsbBackend& usb);

bool usb_printer_matches_target(const UsbPrinter& printer, const PrinterTarget::Usb& target);

std::expected<void, std::string> send_to_usb_printer(UsbBackend& usb, const PrinterTarget::Usb& target,
                                                     std::span<const std::uint8_t> bytes);

}  // namespace printers
