#pragma once
// The error value of the serial commands and its conversions.

#include <string>
#include <string_view>

#include "support/json.hpp"

namespace serial_ports {

struct SerialCommandError {
  enum class Kind {
    Port,          // listing, opening, writing or flushing a port failed
    InvalidInput,  // the input was refused before any port was touched
  };
  Kind kind;
  std::string message;

  // "serial port error: {message}" or "invalid input: {message}".
  std::string display_text() const;

  friend bool operator==(const SerialCommandError&, const SerialCommandError&) = default;
};

// `Port` carrying the port layer's description of a failure to list or open.
SerialCommandError serial_error_text(std::string description);

// `Port` carrying the display text of a failed write or flush.
SerialCommandError io_error_to_serial_error(std::string_view io_error_text);

// {"Port": text} or {"InvalidInput": text}: the failed call's error value.
support::Json error_value(const SerialCommandError& error);

// A JSON object holding only `key`, with `text` as a JSON string.
support::Json json_object_of_one_key(std::string_view key, std::string_view text);

}  // namespace serial_ports
