#include "support/json_bytes.hpp"

#include <array>
#include <cstring>

namespace support {
namespace {

// Each byte's digits followed by a comma, and how many of those characters count.
struct Entry {
  std::array<char, 4> text;
  std::size_t length;
};

constexpr std::array<Entry, 256> make_entries() {
  std::array<Entry, 256> entries{};
  for (int i = 0; i < 256; ++i) {
    Entry& e = entries[static_cast<std::size_t>(i)];
    std::size_t n = 0;
    if (i >= 100) e.text[n++] = static_cast<char>('0' + i / 100);
    if (i >= 10) e.text[n++] = static_cast<char>('0' + i / 10 % 10);
    e.text[n++] = static_cast<char>('0' + i % 10);
    e.text[n++] = ',';
    e.length = n;
  }
  return entries;
}

constexpr std::array<Entry, 256> kEntries = make_entries();

}  // namespace

void append_json_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  // Every entry is copied whole (4 characters) and the end moved by its
  // length; the room is not filled first, since all of it that counts is written.
  out.resize_and_overwrite(start + 2 + bytes.size() * 4, [start, bytes](char* data, std::size_t) {
    char* at = data + start;
    *at++ = '[';
    for (std::uint8_t byte : bytes) {
      const Entry& e = kEntries[byte];
      std::memcpy(at, e.text.data(), 4);
      at += e.length;
    }
    // The last comma becomes the closing bracket.
    if (!bytes.empty()) --at;
    *at++ = ']';
    return static_cast<std::size_t>(at - data);
  });
}

}  // namespace support
