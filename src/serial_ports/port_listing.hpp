#pragma once
// The serial ports of the machine, as the page lists them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serial_ports/serial_error.hpp"

namespace serial_ports {

// "unknown" is a kind of the record that no enumeration here produces.
enum class SerialPortKind { Usb, Pci, Bluetooth, Unknown };

std::string_view serial_port_kind_name(SerialPortKind kind);

struct SerialPortInfo {
  std::string name;  // the device path
  SerialPortKind kind = SerialPortKind::Unknown;
  // Set for "usb" only; a text the device does not report stays empty.
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial_number;
  // Set for "usb" only, 0 when the device's id cannot be read.
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;

  friend bool operator==(const SerialPortInfo&, const SerialPortInfo&) = default;
};

// Where the kernel's device tree and the device nodes are; tests point these
// at a tree of their own.
struct SystemRoots {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path dev = "/dev";
};

// Every serial port the kernel has a device behind, ordered by name: a port
// under a USB device is "usb" with that device's ids and texts, an RFCOMM
// link "bluetooth", any other port with real hardware "pci". Terminals
// without a device (consoles, pseudo-terminals) and serial-core slots with
// no UART behind them are left out. Failure: the tty class cannot be read.
std::expected<std::vector<SerialPortInfo>, SerialCommandError> enumerate_serial_ports(const SystemRoots& roots = {});

// False for the dial-in twins ("/dev/tty." ...) and for the system's own
// Bluetooth-incoming, debug-console and wlan-debug ports.
bool keep_listed_serial_port(const SerialPortInfo& record);

// The records as compact JSON, each with its seven keys in the order
// name, kind, manufacturer, product, serial_number, vid, pid.
std::string serial_port_list_json(std::span<const SerialPortInfo> records);

}  // namespace serial_ports
