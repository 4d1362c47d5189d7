#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Strict: even length, digits 0-9 a-f A-F only.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace support
