/*
 * Carries out the page's serial commands on top of the port listing and the serial port type.
 * Writing and the cash drawer share one helper that opens, writes and flushes, stopping at the
 * first failure, while probing only opens. Open errors are passed on unchanged; write and flush
 * errors are first converted to the command error type.
 */
#include "serial_ports/port_commands.hpp"


#include "serial_ports/serial_port.hpp"

namespace serial_ports {
namespace {

std::expected<void, SerialCommandError> send(std::string_view port, std::uint32_t baud_rate,
                                             std::span<const std::uint8_t> bytes) {
  auto opened = open_serial_port(port, baud_rate);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (auto written = opened->write_all(bytes); !written) return std::unexpected(io_error_to_serial_error(written.error()));
  // A failing flush fails the command even though write_all has already accepted the bytes.
  if (auto flushed = opened->flush(); !flushed) return std::unexpected(io_error_to_serial_error(flushed.error()));
  return {};
}

}  // namespace

std::expected<std::vector<SerialPortInfo>, SerialCommandError> list_serial_ports(const SystemRoots& roots) {
  auto ports = enumerate_serial_ports(roots);
  if (!ports) return std::unexpected(std::move(ports.error()));
  // Filtered here so that enumerate_serial_ports itself still returns the complete list.
  std::erase_if(*ports, [](const SerialPortInfo& record) { return !keep_listed_serial_port(record); });
  return ports;
}

std::expected<void, SerialCommandError> serial_write(std::string_view port, std::uint32_t baud_rate,
                                                     std::span<const std::uint8_t> data) {
  if (data.empty()) return std::unexpected(SerialCommandError{SerialCommandError::Kind::InvalidInput, "data is empty"});
  return send(port, baud_rate, data);
}

std::expected<void, SerialCommandError> serial_probe(std::string_view port, std::uint32_t baud_rate) {
  auto opened = open_serial_port(port, baud_rate);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return {};
}

std::expected<void, SerialCommandError> open_cash_drawer(std::string_view port, std::uint32_t baud_rate) {
  return send(port, baud_rate, kCashDrawerPulse);
}

}  // namespace serial_ports
