/*
 * Turns the page's Base64 text into the bytes to print, or into a sentence that says why it can't.
 * Blank text and text that must decode to too much are turned away first; what is left is decoded
 * and its real size is measured.
 */
#include "printers/print_payload.hpp"

#include "support/base64.hpp"
#include "support/unicode.hpp"

namespace printers {
namespace {

std::string empty_sentence(std::string_view label) {
  return "There was nothing to print (the " + std::string(label) + " was empty).";
}

std::string too_large_sentence(std::string_view label, std::size_t limit) {
  return "The " + std::string(label) + " is too large to print (limit is " + std::to_string(limit / 1048576) +
         " MB).";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_print_payload(std::string_view text, std::size_t limit,
                                                                           std::string_view label) {
  const std::string_view trimmed = support::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(empty_sentence(label));
  // The estimate can run up to two bytes high because of padding, so the slack of 3 spares a
  // payload of exactly `limit` bytes. For 2097152 bytes the text has 2796204 characters, the
  // estimate is 2097153, and the text passes. The check after decoding is the exact one.
  if (trimmed.size() / 4 * 3 > limit + 3) return std::unexpected(too_large_sentence(label, limit));
  auto bytes = support::base64_decode(trimmed);
  if (!bytes) return std::unexpected("The " + std::string(label) + " could not be read (it was not valid base64).");
  if (bytes->empty()) return std::unexpected(empty_sentence(label));
  if (bytes->size() > limit) return std::unexpected(too_large_sentence(label, limit));
  return std::move(*bytes);
}

}  // namespace printers
