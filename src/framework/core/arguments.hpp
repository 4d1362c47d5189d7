#pragma once
// Reading a call's named arguments, with the bridge's exact error texts:
//   "invalid args `{key}` for command `{command}`: {reason}"
// A raw byte body holds no named arguments; a missing key (or a body that is
// no object) is "command {command} missing required key {key}" for a required
// argument and "not given" for an optional one, as is a JSON null.
// Numbers are integers only: 9600.5, "9600" and 1e3 are refused.

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/call.hpp"

namespace fw {

// A record argument: a type with a strict reader from JSON.
template <class T>
concept JsonRecord = requires(const Json& j) {
  { T::from_json(j) } -> std::same_as<std::expected<T, std::string>>;
};

namespace detail {

// The reason texts of the JSON reader for a value of the wrong type or range.
std::string invalid_type(const Json& value, std::string_view expected);
std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max,
                                                        std::string_view expected);
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// Finds the argument's JSON value. Success with nullptr: an optional argument
// that is not given.
std::expected<const Json*, std::string> find_argument(const NativeCall& call, std::string_view key,
                                                       bool required);

template <class T>
struct Reader;

template <>
struct Reader<Json> {
  static std::expected<Json, std::string> read(const Json& v) { return v; }
};

template <>
struct Reader<std::string> {
  static std::expected<std::string, std::string> read(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct Reader<bool> {
  static std::expected<bool, std::string> read(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>)
struct Reader<U> {
  static constexpr std::string_view name() {
    if constexpr (sizeof(U) == 1) return "u8";
    else if constexpr (sizeof(U) == 2) return "u16";
    else if constexpr (sizeof(U) == 4) return "u32";
    else return "u64";
  }
  static std::expected<U, std::string> read(const Json& v) {
    auto n = read_unsigned(v, static_cast<std::uint64_t>(static_cast<U>(~U{0})), name());
    if (!n) return std::unexpected(n.error());
    return static_cast<U>(*n);
  }
};

template <class E>
struct Reader<std::vector<E>> {
  static std::expected<std::vector<E>, std::string> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<E> out;
    out.reserve(v.size());
    for (const Json& element : v) {
      auto e = Reader<E>::read(element);
      if (!e) return std::unexpected(e.error());
      out.push_back(std::move(*e));
    }
    return out;
  }
};

template <JsonRecord T>
struct Reader<T> {
  static std::expected<T, std::string> read(const Json& v) { return T::from_json(v); }
};

}  // namespace detail

template <class T>
std::expected<T, std::string> read_argument(const NativeCall& call, std::string_view key) {
  auto found = detail::find_argument(call, key, true);
  if (!found) return std::unexpected(found.error());
  auto value = detail::Reader<T>::read(**found);
  if (!value) return std::unexpected(detail::argument_error(call.command, key, value.error()));
  return std::move(*value);
}

template <class T>
std::expected<std::optional<T>, std::string> read_optional_argument(const NativeCall& call,
                                                                    std::string_view key) {
  auto found = detail::find_argument(call, key, false);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::optional<T>{};
  auto value = detail::Reader<T>::read(**found);
  if (!value) return std::unexpected(detail::argument_error(call.command, key, value.error()));
  return std::optional<T>(std::move(*value));
}

}  // namespace fw
