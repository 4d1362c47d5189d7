#include "framework/core/glob_pattern.hpp"

#include <algorithm>
#include <cstddef>

namespace fw {
namespace {

// The next character of `s` at `i` (advanced past it). A byte that does not
// start a well-formed sequence stands for itself, outside the Unicode range,
// so that it only ever matches the same byte.
char32_t next_char(std::string_view s, std::size_t& i) noexcept {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) {
    ++i;
    return 0x110000 + lead;
  }
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(s[i + k]);
    if ((byte & 0xC0) != 0x80) {
      ++i;
      return 0x110000 + lead;
    }
    c = (c << 6) | (byte & 0x3F);
  }
  i += length;
  return c;
}

}  // namespace

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view text) {
  GlobPattern pattern;
  pattern.text_ = std::string(text);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = next_char(text, i);
    if (c == '*') {
      // A run of stars is one star.
      if (pattern.tokens_.empty() || pattern.tokens_.back().kind != Token::Kind::Any) {
        pattern.tokens_.push_back(Token(Token::Kind::Any));
      }
      pattern.literal_ = false;
    } else if (c == '?') {
      pattern.tokens_.push_back(Token(Token::Kind::One));
      pattern.literal_ = false;
    } else if (c == '[') {
      Token token(Token::Kind::Class);
      if (i < text.size() && text[i] == '!') {
        token.negated = true;
        ++i;
      }
      bool closed = false;
      bool first = true;
      while (i < text.size()) {
        // A "]" right after the opening (or the "!") is a member, not the end.
        if (text[i] == ']' && !first) {
          ++i;
          closed = true;
          break;
        }
        first = false;
        const char32_t low = next_char(text, i);
        char32_t high = low;
        if (i + 1 < text.size() && text[i] == '-' && text[i + 1] != ']') {
          ++i;
          high = next_char(text, i);
          if (high < low) {
            return std::unexpected("the range of the class at byte " + std::to_string(at) + " is reversed");
          }
        }
        token.ranges.emplace_back(low, high);
      }
      if (!closed) return std::unexpected("the class at byte " + std::to_string(at) + " is not closed");
      pattern.tokens_.push_back(std::move(token));
      pattern.literal_ = false;
    } else {
      pattern.tokens_.push_back(Token(Token::Kind::Literal, c));
    }
  }
  return pattern;
}

bool GlobPattern::class_holds(const Token& token, char32_t c) noexcept {
  const bool inside =
      std::ranges::any_of(token.ranges, [c](const auto& range) { return range.first <= c && c <= range.second; });
  return inside != token.negated;
}

bool GlobPattern::matches_glob(std::string_view label) const noexcept {
  const auto& tokens = tokens_;
  std::size_t t = 0;
  std::size_t s = 0;
  // Where the last star was and the label position it resumes from on a mismatch.
  std::size_t star_token = tokens.size();
  std::size_t star_resume = 0;
  while (s < label.size() || t < tokens.size()) {
    if (t < tokens.size()) {
      const Token& token = tokens[t];
      if (token.kind == Token::Kind::Any) {
        star_token = t++;
        star_resume = s;
        continue;
      }
      if (s < label.size()) {
        std::size_t after = s;
        const char32_t c = next_char(label, after);
        const bool fits = token.kind == Token::Kind::One ||
                          (token.kind == Token::Kind::Literal && token.literal == c) ||
                          (token.kind == Token::Kind::Class && class_holds(token, c));
        if (fits) {
          s = after;
          ++t;
          continue;
        }
      }
    }
    // Mismatch: let the last star take one more character, if there is one.
    if (star_token == tokens.size() || star_resume >= label.size()) return false;
    next_char(label, star_resume);
    s = star_resume;
    t = star_token + 1;
  }
  return true;
}

}  // namespace fw
