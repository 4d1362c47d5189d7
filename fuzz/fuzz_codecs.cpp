// Strict Base64, base64url and hex: whatever decodes re-encodes to the very
// same text (one spelling per byte string), and every byte string survives
// the trip through each encoding.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "support/base64.hpp"
#include "support/hex.hpp"

// Takes one input in two roles, as text that a decoder may refuse and as raw bytes to encode. A
// refusal only skips its own check, so input that is no valid encoding still reaches the three
// round trips at the end.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto decoded = support::base64_decode(text)) {
    fuzz::check(support::base64_encode(*decoded) == text, "Base64 decodes to bytes that encode back to it");
  }
  if (auto decoded = support::base64url_decode(text)) {
    fuzz::check(support::base64url_encode(*decoded) == text, "base64url decodes to bytes that encode back to it");
  }
  if (auto decoded = support::hex_decode(text)) {
    // The input "4A" is compared as "4a", so the encoder has to write lower case.
    std::string lower(text);
    // The unsigned parameter keeps bytes above 0x7F from reaching tolower as negative values,
    // which is undefined.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    fuzz::check(support::hex_encode(*decoded) == lower, "hex decodes to bytes that encode back to it");
  }

  auto via_base64 = support::base64_decode(support::base64_encode(bytes));
  // Ranges of different length are unequal, so a dropped last byte fails too; empty input must
  // decode to an empty value, not a refusal.
  fuzz::check(via_base64 && std::ranges::equal(*via_base64, bytes), "bytes survive Base64");
  auto via_url = support::base64url_decode(support::base64url_encode(bytes));
  fuzz::check(via_url && std::ranges::equal(*via_url, bytes), "bytes survive base64url");
  auto via_hex = support::hex_decode(support::hex_encode(bytes));
  fuzz::check(via_hex && std::ranges::equal(*via_hex, bytes), "bytes survive hex");
  return 0;
}
