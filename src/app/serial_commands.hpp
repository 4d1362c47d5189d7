#pragma once
// The serial-port listing as the page gets it.

#include <expected>

#include "serial_ports/serial_error.hpp"
#include "support/json.hpp"

namespace app {

// The listed ports as a JSON array; the records keep their own key order.
std::expected<support::JsonText, serial_ports::SerialCommandError> list_serial_ports();

}  // namespace app
