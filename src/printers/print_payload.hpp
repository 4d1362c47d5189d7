#pragma once
// The bytes to print, sent by the page as standard Base64 text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace printers {

// Raw printer bytes: 2 MiB, named "print data" in sentences.
inline constexpr std::size_t kRawPayloadLimit = 2 * 1024 * 1024;
inline constexpr std::string_view kRawPayloadLabel = "print data";
// PDF documents: 20 MiB, named "document".
inline constexpr std::size_t kPdfPayloadLimit = 20 * 1024 * 1024;
inline constexpr std::string_view kPdfPayloadLabel = "document";

// Never empty and never above `limit` bytes; an oversized text is refused
// from its length before any decoding.
std::expected<std::vector<std::uint8_t>, std::string> decode_print_payload(std::string_view text, std::size_t limit,
                                                                           std::string_view label);

}  // namespace printers
