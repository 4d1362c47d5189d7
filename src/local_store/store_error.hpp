#pragma once
// The one error value of the store commands: a code the page can react to and
// a message for people, and the mapping of engine failures onto it.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace local_store {

enum class StoreErrorCode : std::uint8_t { guard_failed, constraint, disk_full, busy, io, invalid };

struct StoreError {
  StoreErrorCode code;
  std::string message;

  bool operator==(const StoreError&) const = default;
};

std::string_view store_error_code_text(StoreErrorCode code) noexcept;

// A fixed refusal of the store itself: code `invalid`.
StoreError store_error_from_message(std::string message);

// An engine failure: `result_code` is the engine's (extended) result code and
// `message` its text for the connection at the time of the failure.
StoreError store_error_from_sqlite(int result_code, std::string message);

// {"code": ..., "message": ...}: the rejection value of a store command (the
// two keys in byte order are also the order the page expects).
support::Json error_value(const StoreError& error);

}  // namespace local_store
