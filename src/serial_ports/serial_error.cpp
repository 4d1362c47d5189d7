/*
 * Builds the error value of the serial commands and turns it into display text or a one-key JSON
 * object named after its kind; both builders here give `Port`.
 */
#include "serial_ports/serial_error.hpp"

namespace serial_ports {

std::string SerialCommandError::display_text() const {
  return (kind == Kind::Port ? "serial port error: " : "invalid input: ") + message;
}

SerialCommandError serial_error_text(std::string description) {
  return {SerialCommandError::Kind::Port, std::move(description)};
}

SerialCommandError io_error_to_serial_error(std::string_view io_error_text) {
  return {SerialCommandError::Kind::Port, std::string(io_error_text)};
}

support::Json json_object_of_one_key(std::string_view key, std::string_view text) {
  support::Json object = support::Json::object();
  // The views are copied into strings, so the caller's buffers may go away afterwards.
  object[std::string(key)] = std::string(text);
  return object;
}

support::Json error_value(const SerialCommandError& error) {
  return json_object_of_one_key(error.kind == SerialCommandError::Kind::Port ? "Port" : "InvalidInput",
                                error.message);
}

}  // namespace serial_ports
