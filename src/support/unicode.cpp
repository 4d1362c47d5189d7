/*
 * Decodes, checks, repairs, trims and splits UTF-8 text, and encodes single code points. The
 * reading side rests on decode_at, which takes at least one byte per call, so loops that advance
 * by its length end even on malformed input. Callers must test its valid flag rather than the code
 * point, because U+FFFD can also be properly encoded in the text. Trimming and splitting return
 * views into the caller's bytes, which must outlive them.
 */
#include "support/unicode.hpp"

namespace support {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;
  // Bytes taken: the whole character when valid, otherwise the maximal
  // subpart of the ill-formed sequence (at least one byte).
  std::size_t length;
  bool valid;
};

// Continuation bytes have the form 10xxxxxx: 0xA9 masks to 0x80, while the lead 0xC3 masks to
// 0xC0.
constexpr bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// White space among the ASCII characters: the space, tab, line feed, vertical
// tab, form feed and carriage return.
constexpr bool is_ascii_white_space(char32_t c) noexcept { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

// Decodes the character starting at s[i] (i < s.size()). The ranges of the
// second byte follow the table of well-formed byte sequences, which is what
// rules out overlong forms, surrogates and values above U+10FFFF.
Decoded decode_at(std::string_view s, std::size_t i) noexcept {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t need;
  // These bounds apply to the second byte alone; a few leads narrow them below.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t cp;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    // E0 80 80 would be an overlong form, and ED A0 80 the surrogate U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    // F0 80 would begin an overlong form, and F4 90 a value from U+110000 up.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }

  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t at = i + 1 + k;
    if (at >= s.size()) return {kReplacement, len, false};
    const unsigned char b = byte(at);
    const bool in_range = k == 0 ? (b >= low && b <= high) : is_continuation(b);
    // The offending byte is not counted, so the caller resumes at it: E2 82 41 gives length 2,
    // then 41 is read as a character of its own.
    if (!in_range) return {kReplacement, len, false};
    // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  return {cp, len, true};
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
  if (c <= 0x20) return is_ascii_white_space(c);
  switch (c) {
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view utf8) noexcept {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    // An ASCII byte is a whole character: most texts end there at once.
    if (const auto c = static_cast<unsigned char>(utf8[begin]); c < 0x80) {
      if (!is_ascii_white_space(c)) break;
      ++begin;
      continue;
    }
    const Decoded d = decode_at(utf8, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  return trim_white_space_end(utf8.substr(begin));
}

std::string_view trim_white_space_end(std::string_view utf8) noexcept {
  std::size_t end = utf8.size();
  while (end > 0) {
    if (const auto c = static_cast<unsigned char>(utf8[end - 1]); c < 0x80) {
      if (!is_ascii_white_space(c)) break;
      --end;
      continue;
    }
    // Find where the last character starts, then check that it decodes
    // to exactly the bytes up to `end`.
    std::size_t start = end - 1;
    // No character is longer than four bytes, so three steps back suffice. In 41 E3 80 80, start
    // moves from 3 to 1, where U+3000 begins.
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(utf8[start]))) {
      --start;
    }
    const Decoded d = decode_at(utf8.substr(0, end), start);
    // The length test catches stray bytes after a whole character: C2 A0 80 decodes to two bytes,
    // not three, so the trim stops.
    if (!d.valid || start + d.length != end || !is_white_space(d.code_point)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

std::vector<std::string_view> white_space_words(std::string_view utf8) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded d = decode_at(utf8, i);
    const bool white = d.valid && is_white_space(d.code_point);
    if (white && in_word) words.push_back(utf8.substr(word_start, i - word_start));
    if (!white && !in_word) word_start = i;
    in_word = !white;
    i += d.length;
  }
  // The loop stores a word on meeting the white space after it, so one that runs to the end is
  // still pending here.
  if (in_word) words.push_back(utf8.substr(word_start));
  return words;
}

bool contains_white_space(std::string_view utf8) noexcept {
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded d = decode_at(utf8, i);
    if (d.valid && is_white_space(d.code_point)) return true;
    i += d.length;
  }
  return false;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode_at(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Decoded d = decode_at(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      append_utf8(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

std::size_t utf8_prefix_length(std::string_view s, std::size_t max_bytes) noexcept {
  if (s.size() <= max_bytes) return s.size();
  // s[n] is the first byte left out, and it exists because the text is longer than max_bytes. If
  // it is a continuation byte, the cut would split a character: 61 E2 82 AC with a limit of 3
  // backs up to 1.
  std::size_t n = max_bytes;
  while (n > 0 && is_continuation(static_cast<unsigned char>(s[n]))) --n;
  return n;
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so U+FFFD takes the three-byte branch.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace support
