#pragma once
// Reading a call's named arguments, with the bridge's exact error texts:
//   "invalid args `{key}` for command `{command}`: {reason}"
// A raw byte body holds no named arguments; a missing key (or a body that is
// no object) is "command {command} missing required key {key}" for a required
// argument and "not given" for an optional one, as is a JSON null.
// Values are read strictly (support/json_record.hpp): numbers are integers
// only (9600.5, "9600" and 1e3 are refused), and a record whose field the
// page gave twice is refused.

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/call.hpp"
#include "support/json_record.hpp"

namespace fw {

namespace detail {

// Finds the argument's JSON value. Success with nullptr: an optional argument
// that is not given.
std::expected<const Json*, std::string> find_argument(const NativeCall& call, std::string_view key,
                                                       bool required);

// Reads the value strictly (support/json_record.hpp), refusing a record's
// field that the page gave twice.
template <class T>
std::expected<T, std::string> read_value(const NativeCall& call, std::string_view key, const Json& value) {
  auto read = support::read_json<T>(value, support::ReadContext{&call.repeated_keys});
  if (!read) return std::unexpected(support::phrases::argument_error(call.command, key, read.error()));
  return read;
}

}  // namespace detail

// Builds the JSON value of a body kept as text, with its notes of repeated
// keys, for the readers of named arguments; any other body stays. A text
// that is no JSON is refused with its bridge's words and the parse error of
// the whole message it stands in.
std::expected<void, std::string> value_from_args_text(NativeCall& call);

template <class T>
std::expected<T, std::string> read_argument(const NativeCall& call, std::string_view key) {
  auto found = detail::find_argument(call, key, true);
  if (!found) return std::unexpected(found.error());
  return detail::read_value<T>(call, key, **found);
}

template <class T>
std::expected<std::optional<T>, std::string> read_optional_argument(const NativeCall& call,
                                                                    std::string_view key) {
  auto found = detail::find_argument(call, key, false);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::optional<T>{};
  auto value = detail::read_value<T>(call, key, **found);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

}  // namespace fw
