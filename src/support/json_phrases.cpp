/*
 * Joins fixed wording with the names and values passed in, giving each error text as a new string;
 * no state is kept between calls. The value found is put into words by describe(), which
 * invalid_type and invalid_value share, and struct_with_elements builds on struct_named, so an
 * edit to either helper changes several texts. The sentence of argument_error then goes around a
 * finished reason.
 */
#include "support/json_phrases.hpp"

namespace support::phrases {
namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // The dump brings its own quotes and escapes, so a"b reads string "a\"b", and invalid UTF-8
    // cannot throw here.
    case Json::value_t::string: return "string " + dump_compact(v);
    case Json::value_t::number_float: return "floating point `" + dump_compact(v) + "`";
    case Json::value_t::number_integer:
    // Signedness does not show: 5 and -5 both read as integers, while 5.0 is dumped with its
    // fraction as a floating point.
    case Json::value_t::number_unsigned: return "integer `" + dump_compact(v) + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string duplicate_field(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

// Variants keep the caller's order, as in `a`, `b`; an empty span leaves the text ending after
// "one of ".
std::string unknown_variant(std::string_view tag, std::span<const std::string_view> variants) {
  std::string text = "unknown variant `" + std::string(tag) + "`, expected one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) text += ", ";
    text += '`';
    text += variants[i];
    text += '`';
  }
  return text;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// The plural is fixed, so one field gives "with 1 elements", unlike elements_in_sequence.
std::string struct_with_elements(std::string_view record, std::size_t fields) {
  return struct_named(record) + " with " + std::to_string(fields) + " elements";
}

std::string elements_in_sequence(std::size_t fields) {
  return std::to_string(fields) + (fields == 1 ? " element in sequence" : " elements in sequence");
}

std::string struct_named(std::string_view record) { return "struct " + std::string(record); }

std::string tagged_enum_named(std::string_view name) { return "internally tagged enum " + std::string(name); }

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text;
  // The fixed wording takes 32 characters, so 40 leaves room and the appends never reallocate.
  text.reserve(40 + command.size() + key.size() + reason.size());
  // The key comes before the command here, the reverse of the parameter order.
  text.append("invalid args `").append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

}  // namespace support::phrases
