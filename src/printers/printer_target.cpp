/*
 * Reads the page's JSON target into a PrinterTarget, or gives the sentence for the first thing
 * that is wrong with it. The "kind" text picks a parser, which reads its fields through shared
 * helpers that trim text and accept numbers as JSON integers or as digits. The number helpers
 * return two layers: the outer one holds an error, the inner one tells an absent field from a
 * given one, so defaults apply only to absent fields.
 */
#include "printers/printer_target.hpp"

#include <charconv>
#include <limits>

#include "support/unicode.hpp"

namespace printers {
namespace {

using support::Json;

// A value that is not an object has no fields, so callers treat it like a missing key. The pointer
// leads into `object` and lasts only as long as that stays unchanged.
const Json* find_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string whole_number_sentence(std::string_view label) {
  return "The " + std::string(label) + " must be a whole number.";
}

// An optional single sign, then one or more ASCII digits and nothing else.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Refuses empty text and a lone sign, which also makes `text.front()` below valid.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    // Also stops a second sign: "+-5" leaves "-5" after the plus is removed, and `from_chars`
    // would accept that.
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits alone can still overflow: 9223372036854775808 is one above the largest value and comes
  // back as absent, which the caller reports as not a whole number.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::expected<std::optional<std::uint16_t>, std::string> read_usb_id(const Json& object, std::string_view key,
                                                                     std::string_view label) {
  auto value = read_whole_number_field(object, key, label);
  if (!value) return std::unexpected(value.error());
  // No error, but no id either: the field was missing, null or blank. The caller decides whether
  // that matters.
  if (!*value) return std::optional<std::uint16_t>{};
  // Must come before the cast, which would turn 65536 into 0.
  if (**value < 0 || **value > 65535) {
    return std::unexpected("The USB " + std::string(label) + " is not valid. Find the printer again in printer settings.");
  }
  return std::optional(static_cast<std::uint16_t>(**value));
}

// Changes only A to Z, whatever the locale, and leaves the bytes of non-ASCII characters as they
// are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::expected<PrinterTarget, std::string> parse_tcp(const Json& object) {
  auto host = read_trimmed_string_field(object, "host");
  if (!host || host->empty()) {
    return std::unexpected("No printer address was given. Enter the printer's IP address in printer settings.");
  }
  // The slash test catches a pasted web address, where only a host name or an IP address will do.
  if (support::contains_white_space(*host) || host->find('/') != std::string_view::npos) {
    return std::unexpected("\"" + std::string(*host) +
                           "\" is not a valid printer address. Enter an IP address like 192.168.1.50.");
  }
  auto port = read_whole_number_field(object, "port", "port number");
  if (!port) return std::unexpected(port.error());
  // Only an absent port becomes 9100. A port given as 0 stays 0 and is refused below.
  const std::int64_t number = port->value_or(9100);
  if (number < 1 || number > 65535) {
    return std::unexpected("The port " + std::to_string(number) +
                           " is not valid. Network receipt printers normally use port 9100.");
  }
  return PrinterTarget{PrinterTarget::Tcp{std::string(*host), static_cast<std::uint16_t>(number)}};
}

std::expected<PrinterTarget, std::string> parse_serial(const Json& object) {
  auto port = read_trimmed_string_field(object, "port");
  if (!port || port->empty()) {
    return std::unexpected("No serial port was given. Pick the printer's port in printer settings.");
  }
  auto baud = read_whole_number_field(object, "baud", "baud rate");
  if (!baud) return std::unexpected(baud.error());
  const std::int64_t number = baud->value_or(9600);
  // The range is checked while the number is still 64 bits wide; the upper bound fits the 32-bit
  // field, so the cast below loses nothing.
  if (number < 300 || number > 4000000) {
    return std::unexpected("The baud rate " + std::to_string(number) +
                           " is not valid. Most receipt printers use 9600, 19200, 38400 or 115200.");
  }
  return PrinterTarget{PrinterTarget::Serial{std::string(*port), static_cast<std::uint32_t>(number)}};
}

std::expected<PrinterTarget, std::string> parse_usb(const Json& object) {
  auto vid = read_usb_id(object, "vid", "vendor id");
  if (!vid) return std::unexpected(vid.error());
  auto pid = read_usb_product_id(object);
  if (!pid) return std::unexpected(pid.error());
  auto path = read_optional_string_field(object, "path");
  // One of the three is enough, and an id of 0 counts as given because presence is tested, not the
  // value. A serial number alone does not identify the printer.
  if (!*vid && !*pid && !path) {
    return std::unexpected("The USB printer was not identified. Find the printer again in printer settings.");
  }
  return PrinterTarget{PrinterTarget::Usb{*vid, *pid, std::move(path), read_optional_string_field(object, "serial")}};
}

}  // namespace

// The result is a view and not a copy, so callers that keep the text, such as the parsers above,
// make their own string from it.
std::optional<std::string_view> read_trimmed_string_field(const Json& object, std::string_view key) {
  const Json* field = find_field(object, key);
  if (field == nullptr || !field->is_string()) return std::nullopt;
  return support::trim_white_space(field->get_ref<const std::string&>());
}

std::optional<std::string> read_optional_string_field(const Json& object, std::string_view key) {
  auto text = read_trimmed_string_field(object, key);
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

// Absent is a success with an empty inner value, so callers must test the outer result first and
// the inner one next.
std::expected<std::optional<std::int64_t>, std::string> read_whole_number_field(const Json& object,
                                                                                std::string_view key,
                                                                                std::string_view label) {
  const Json* field = find_field(object, key);
  if (field == nullptr || field->is_null()) return std::optional<std::int64_t>{};
  if (field->is_string()) {
    std::string_view text = support::trim_white_space(field->get_ref<const std::string&>());
    if (text.empty()) return std::optional<std::int64_t>{};
    if (auto value = parse_decimal(text)) return std::optional(*value);
    return std::unexpected(whole_number_sentence(label));
  }
  // Has to come before the signed case, because the library counts unsigned numbers as integers
  // too. Read as signed, 18446744073709551615 would turn into -1; here it is refused.
  if (field->is_number_unsigned()) {
    const auto value = field->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(whole_number_sentence(label));
    }
    return std::optional(static_cast<std::int64_t>(value));
  }
  if (field->is_number_integer()) return std::optional(field->get<std::int64_t>());
  // Whatever is left is refused, including true, arrays and numbers written with a fraction, such
  // as 9100.0.
  return std::unexpected(whole_number_sentence(label));
}

std::expected<std::optional<std::uint16_t>, std::string> read_usb_product_id(const Json& object) {
  return read_usb_id(object, "pid", "product id");
}

std::expected<PrinterTarget, std::string> parse_printer_target(const Json& value) {
  if (!value.is_object()) return std::unexpected("No printer was chosen. Pick a printer in printer settings.");
  // A missing kind, one that is not text and a blank one all become an empty string and share one
  // sentence. "USB" and " usb " both select the USB parser.
  const std::string kind = ascii_lower(read_trimmed_string_field(value, "kind").value_or(""));
  if (kind.empty()) {
    return std::unexpected("The printer connection type is missing. Set up the printer again in printer settings.");
  }
  if (kind == "os") {
    auto name = read_trimmed_string_field(value, "name");
    if (!name || name->empty()) return std::unexpected("No printer name was given. Pick a printer in printer settings.");
    return PrinterTarget{PrinterTarget::Os{std::string(*name)}};
  }
  if (kind == "tcp") return parse_tcp(value);
  if (kind == "serial") return parse_serial(value);
  if (kind == "usb") return parse_usb(value);
  // Quotes the kind after trimming and lowercasing, so "FAX" appears as "fax".
  return std::unexpected("The printer connection type \"" + kind + "\" is not supported on this computer.");
}

}  // namespace printers
