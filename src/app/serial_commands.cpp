/*
 * Turns the listed serial ports into JSON text for the page, or passes the listing's error on.
 */
#include "app/serial_commands.hpp"

#include "serial_ports/port_commands.hpp"
#include "serial_ports/port_listing.hpp"

namespace app {

std::expected<support::JsonText, serial_ports::SerialCommandError> list_serial_ports() {
  // The qualifier is needed: without it this function would call itself.
  auto ports = serial_ports::list_serial_ports();
  if (!ports) return std::unexpected(std::move(ports.error()));
  return support::JsonText{serial_ports::serial_port_list_json(*ports)};
}

}  // namespace app
