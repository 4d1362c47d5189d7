#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Base64 written here rather than taken from OpenSSL, whose decoder accepts
// white space, missing padding and stray bits. Outside input must decode in
// exactly one way.
namespace support {

// Standard alphabet (+ /) with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// The same, appended to `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

// Strict: standard alphabet only, length a multiple of 4, canonical padding
// at the end, zero unused bits in the last symbol. Empty text is empty bytes.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet (- _), no padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// Strict: URL-safe alphabet only, no "=", zero unused bits in the last symbol.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace support
