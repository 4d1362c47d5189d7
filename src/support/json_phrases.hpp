#pragma once
// Every text in which a reader of JSON input tells what is wrong with it.
// Pages see them inside the bridge's argument errors and in the kitchen
// hub's replies; pages and devices compare them as they stand, so they are
// part of the contract: change none of them, not even by a byte.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/json.hpp"

namespace support::phrases {

// ---- the reader's descriptions of one value -------------------------------

// The short description of a value found ("integer `5`", "map", ...) and
// what was expected instead.
std::string invalid_type(const Json& found, std::string_view expected);
// A number of the right kind outside the expected range.
std::string invalid_value(const Json& found, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string unknown_variant(std::string_view tag, std::span<const std::string_view> variants);
// A record given as an array of the wrong length.
std::string invalid_length(std::size_t length, std::string_view expected);
// What a record given as a too short array was expected to hold.
std::string struct_with_elements(std::string_view record, std::size_t fields);
// What a too long array was expected to hold, as a reader of buffered
// values (the tagged till events) says it.
std::string elements_in_sequence(std::size_t fields);
// The same, as a reader of the call body says it.
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// Names of the expected kinds.
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kMap = "a map";
// "struct FireItem", "struct Statement", ...
std::string struct_named(std::string_view record);
// "internally tagged enum TillEvent": a value that must be a tagged record.
std::string tagged_enum_named(std::string_view name);
// What a tag that is no text was expected to be.
inline constexpr std::string_view kVariantIdentifier = "variant identifier";
// "u8", "u16", "u32", "u64", "i8", ... "i64".
template <class Integer>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::is_signed_v<Integer>;
  if constexpr (sizeof(Integer) == 1) return is_signed ? "i8" : "u8";
  else if constexpr (sizeof(Integer) == 2) return is_signed ? "i16" : "u16";
  else if constexpr (sizeof(Integer) == 4) return is_signed ? "i32" : "u32";
  else return is_signed ? "i64" : "u64";
}

// ---- the bridge's sentences around them ------------------------------------

// "invalid args `{key}` for command `{command}`: {reason}"
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_required_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);

}  // namespace support::phrases
