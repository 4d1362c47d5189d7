#pragma once
// Bytes as the JSON array of their numbers, the form the page gets them in,
// written straight as text: a body or a file can be megabytes, and building a
// JSON value of one element per byte first would cost many times the read.

#include <cstdint>
#include <span>
#include <string>

namespace support {

// Appends "[n,n,...]".
void append_json_byte_array(std::string& out, std::span<const std::uint8_t> bytes);

inline std::string json_byte_array(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_json_byte_array(out, bytes);
  return out;
}

}  // namespace support
