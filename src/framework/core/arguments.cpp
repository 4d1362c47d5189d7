#include "framework/core/arguments.hpp"

namespace fw::detail {
namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + support::dump_compact(v);
    case Json::value_t::number_float: return "floating point `" + support::dump_compact(v) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + support::dump_compact(v) + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max,
                                                        std::string_view expected) {
  if (value.is_number_unsigned()) {
    std::uint64_t n = value.get<std::uint64_t>();
    if (n > max) return std::unexpected("invalid value: " + describe(value) + ", expected " + std::string(expected));
    return n;
  }
  if (value.is_number_integer()) {
    std::int64_t n = value.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) {
      return std::unexpected("invalid value: " + describe(value) + ", expected " + std::string(expected));
    }
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_type(value, expected));
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text;
  text.reserve(40 + command.size() + key.size() + reason.size());
  text += "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::expected<const Json*, std::string> find_argument(const NativeCall& call, std::string_view key,
                                                       bool required) {
  const Json* body = std::get_if<Json>(&call.body);
  if (body == nullptr) {
    return std::unexpected(argument_error(
        call.command, key,
        "command " + call.command + " expected a value for key " + std::string(key) +
            " but the IPC call used a bytes payload"));
  }
  const Json* value = nullptr;
  if (body->is_object()) {
    auto it = body->find(key);
    if (it != body->end()) value = &*it;
  }
  if (value == nullptr || (!required && value->is_null())) {
    if (required) {
      return std::unexpected(argument_error(
          call.command, key, "command " + call.command + " missing required key " + std::string(key)));
    }
    return nullptr;
  }
  return value;
}

}  // namespace fw::detail
