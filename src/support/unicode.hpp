#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// Strips White_Space code points from both ends of a UTF-8 text. A malformed
// sequence is never white space, so it stops the trim on that side.
std::string_view trim_white_space(std::string_view utf8) noexcept;

// As above, at the end only.
std::string_view trim_white_space_end(std::string_view utf8) noexcept;

// The runs of characters between White_Space characters, in order. A
// malformed sequence is never white space, so it belongs to a word.
std::vector<std::string_view> white_space_words(std::string_view utf8);

// True when any well-formed character of the text is White_Space.
bool contains_white_space(std::string_view utf8) noexcept;

// Strict UTF-8: shortest form only, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Replaces every maximal subpart of an ill-formed sequence with U+FFFD (the
// practice the Unicode standard recommends). Valid input comes back unchanged.
std::string repair_utf8(std::string_view bytes);

// Length of the longest prefix of `s` of at most `max_bytes` bytes that does
// not cut a character in two.
std::size_t utf8_prefix_length(std::string_view s, std::size_t max_bytes) noexcept;

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is
// written as U+FFFD so the output stays valid.
void append_utf8(std::string& out, char32_t c);

}  // namespace support
