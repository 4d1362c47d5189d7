#include "support/base64.hpp"

#include <array>
#include <cstring>

namespace support {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Any byte outside the alphabet maps to a value with the high bit set, so a
// whole group can be checked with one OR.
constexpr std::uint8_t kInvalid = 0x80;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable make_table(std::string_view alphabet) {
  DecodeTable table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr DecodeTable kStandardTable = make_table(kStandard);
constexpr DecodeTable kUrlTable = make_table(kUrl);

// Each 12 bits of input to their two symbols: one load per two symbols.
using PairTable = std::array<char, 8192>;

constexpr PairTable make_pairs(std::string_view alphabet) {
  PairTable pairs{};
  for (std::size_t v = 0; v < 4096; ++v) {
    pairs[2 * v] = alphabet[v >> 6];
    pairs[2 * v + 1] = alphabet[v & 0x3F];
  }
  return pairs;
}

constexpr PairTable kStandardPairs = make_pairs(kStandard);
constexpr PairTable kUrlPairs = make_pairs(kUrl);

std::size_t encoded_size(std::size_t size, bool pad) {
  const std::size_t rest = size % 3;
  return size / 3 * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
}

// Writes the encoded_size(in.size(), pad) symbols of `in` at `o`.
void encode_into(char* o, std::span<const std::uint8_t> in, std::string_view alphabet, const PairTable& pairs,
                 bool pad) {
  const std::size_t whole = in.size() / 3;
  const std::size_t rest = in.size() % 3;
  const std::uint8_t* i = in.data();
  for (std::size_t g = 0; g < whole; ++g, i += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{i[0]} << 16) | (std::uint32_t{i[1]} << 8) | i[2];
    std::memcpy(o, pairs.data() + 2 * (v >> 12), 2);
    std::memcpy(o + 2, pairs.data() + 2 * (v & 0xFFF), 2);
  }
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{i[0]} << 16;
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 0x3F];
    if (pad) o[2] = o[3] = '=';
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{i[0]} << 16) | (std::uint32_t{i[1]} << 8);
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 0x3F];
    o[2] = alphabet[(v >> 6) & 0x3F];
    if (pad) o[3] = '=';
  }
}

// Sized once and written in place: appending symbol by symbol costs more
// than the encoding itself. (GCC 12's resize_and_overwrite, which would skip
// clearing, sets a wrong length when it grows a short string.)
void append_encoded(std::string& out, std::span<const std::uint8_t> in, std::string_view alphabet,
                    const PairTable& pairs, bool pad) {
  const std::size_t at = out.size();
  out.resize(at + encoded_size(in.size(), pad));
  encode_into(out.data() + at, in, alphabet, pairs, pad);
}

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, const PairTable& pairs, bool pad) {
  std::string out;
  append_encoded(out, in, alphabet, pairs, pad);
  return out;
}

// Decodes symbols without padding. A trailing group of 2 or 3 symbols is
// allowed only when the bits it does not use are zero.
std::optional<std::vector<std::uint8_t>> decode(std::string_view in, const DecodeTable& table) {
  const std::size_t rest = in.size() % 4;
  if (rest == 1) return std::nullopt;
  std::vector<std::uint8_t> out(in.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  std::uint8_t* o = out.data();
  auto sym = [&](std::size_t k) { return table[static_cast<unsigned char>(in[k])]; };

  // Whole groups are checked once at the end, so that the loop has no branch.
  const std::size_t full = in.size() - rest;
  std::uint8_t seen = 0;
  for (std::size_t i = 0; i < full; i += 4, o += 3) {
    const std::uint8_t a = sym(i), b = sym(i + 1), c = sym(i + 2), d = sym(i + 3);
    seen |= a | b | c | d;
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  if (seen & kInvalid) return std::nullopt;
  if (rest == 2) {
    const std::uint8_t a = sym(full), b = sym(full + 1);
    if (((a | b) & kInvalid) || (b & 0x0F) != 0) return std::nullopt;
    o[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
  } else if (rest == 3) {
    const std::uint8_t a = sym(full), b = sym(full + 1), c = sym(full + 2);
    if (((a | b | c) & kInvalid) || (c & 0x03) != 0) return std::nullopt;
    o[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    o[1] = static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2));
  }
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandard, kStandardPairs, true);
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  append_encoded(out, bytes, kStandard, kStandardPairs, true);
}

std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Strip at most two "=". Any other "=" is not in the table and fails below,
  // and a group of one symbol plus three "=" fails the length rule.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decode(text.substr(0, text.size() - padding), kStandardTable);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrl, kUrlPairs, false); }

std::string base64url_encode(std::string_view bytes) { return base64url_encode(as_bytes(bytes)); }

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode(text, kUrlTable);
}

}  // namespace support
