#pragma once
// Lenient readings of single members of a device's request, where a value of
// the wrong kind counts as absent rather than as an error, and the refusal
// that the bump and relay answers share.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "support/json.hpp"

namespace lan_hub {

// A JSON integer (no fraction, no exponent) within the signed 64-bit range.
inline std::optional<std::int64_t> json_i64(const support::Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The member `key` of an object when it is a non-negative JSON integer (up
// to 2^64 - 1); 0 for anything else.
inline std::uint64_t u64_member_or_zero(const support::Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto n = it->get<std::int64_t>();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// {"error": code, "ok": false}, in that key order.
inline support::Json refusal(std::string_view code) {
  support::Json out = support::Json::object();
  out["error"] = code;
  out["ok"] = false;
  return out;
}

}  // namespace lan_hub
