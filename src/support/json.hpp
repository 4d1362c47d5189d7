#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace support {

// Objects keep their keys in byte order.
using Json = nlohmann::json;

// Deepest nesting of arrays and objects accepted from outside input.
inline constexpr std::size_t kJsonNestingLimit = 128;

// Parses exactly one JSON text (white space around it allowed). Input nested
// deeper than `max_depth` is refused before the parser sees it, and so is
// invalid UTF-8 inside strings. Never throws; the error is a short text.
std::expected<Json, std::string> parse_json(std::string_view text, std::size_t max_depth = kJsonNestingLimit);

// Compact text; invalid UTF-8 in strings is written as U+FFFD instead of throwing.
std::string dump_compact(const Json& value);

}  // namespace support

namespace support {

// A value already written as JSON text (records that keep their key order).
struct JsonText {
  std::string text;
};

}  // namespace support
