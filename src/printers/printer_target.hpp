#pragma once
// The printer that the page chose, read from its JSON "target" object.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.hpp"

namespace printers {

struct PrinterTarget {
  struct Tcp {
    std::string host;
    std::uint16_t port = 9100;
  };
  struct Serial {
    // The device path as the user configured it.
    std::string port;
    std::uint32_t baud = 9600;
  };
  struct Os {
    // A print queue of the system's printing service.
    std::string name;
  };
  struct Usb {
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::optional<std::string> path;
    std::optional<std::string> serial;
  };
  std::variant<Tcp, Serial, Os, Usb> kind;
};

// The field's text trimmed when it is a JSON string; otherwise absent.
std::optional<std::string_view> read_trimmed_string_field(const support::Json& object, std::string_view key);

// As above, and absent also when the trimmed text is empty.
std::optional<std::string> read_optional_string_field(const support::Json& object, std::string_view key);

// A whole number given as a JSON integer or as decimal text; missing, null
// and blank text are absent. The error is the cashier's sentence.
std::expected<std::optional<std::int64_t>, std::string> read_whole_number_field(const support::Json& object,
                                                                                std::string_view key,
                                                                                std::string_view label);

std::expected<std::optional<std::uint16_t>, std::string> read_usb_product_id(const support::Json& object);

// The first failing check decides the sentence.
std::expected<PrinterTarget, std::string> parse_printer_target(const support::Json& value);

}  // namespace printers
