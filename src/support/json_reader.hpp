#pragma once
// The program's JSON reader: reads one JSON text and reports what it reads to
// a handler with the library's SAX interface (null, boolean, number_integer,
// number_unsigned, number_float, string, start_object, key, end_object,
// start_array, end_array, parse_error), so that every builder of a value
// works with it unchanged. It accepts and refuses what the library's own
// parser does, with the same values (a leading byte-order mark is skipped;
// strings must be valid UTF-8 with control characters escaped; a whole
// number is unsigned when it has no sign, signed when it has one, a float
// when it has a fraction or an exponent or leaves the 64-bit range, and a
// float too large for a double is refused), and
// reads about ten times as fast: strings are scanned sixteen bytes at a time
// and copied in runs, and it keeps no token buffer.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "support/byte_scan.hpp"
#include "support/json.hpp"

namespace support {

namespace json_reader_detail {

// A float token (or an integer beyond 64 bits) as the C library reads it in
// the "C" locale, as the library's parser does.
double read_float(const std::string& token);

}  // namespace json_reader_detail

// Reads `text` as one JSON text (white space around it allowed) and reports
// it to `handler`: read() is false when the text is no JSON (after
// parse_error) or the handler stopped the reading by answering false. A
// handler with wants_raw_value() may have the value of the key just
// reported handed over as text instead (raw_value(text, nesting)).
template <class Handler>
class JsonEventReader {
 public:
  JsonEventReader(std::string_view text, Handler& handler) : text_(text), handler_(handler) {}

  static constexpr bool kTakesRaw = requires(Handler& h) { h.wants_raw_value(); };

  // Where the value last reported begins in the text, and where reading
  // stands: right after a scalar or a closing bracket when it is reported,
  // right after the opening bracket of a container.
  std::size_t value_start() const noexcept { return token_start_; }
  std::size_t position() const noexcept { return pos_; }

  bool read() {
    if (!skip_byte_order_mark()) return fail("invalid BOM; must be 0xEF 0xBB 0xBF if given");
    skip_space();
    // Open containers: 'o' object, 'a' array; the string's own room holds
    // the first fifteen levels without an allocation.
    std::string open;
    for (;;) {
      // A value.
      if (at_end()) return fail("unexpected end of input; expected value");
      if (kTakesRaw && raw_next_) {
        raw_next_ = false;
        if (!read_raw_value()) return false;
      } else switch (text_[pos_]) {
        case '{':
          ++pos_;
          if (!handler_.start_object(static_cast<std::size_t>(-1))) return false;
          skip_space();
          if (peek() == '}') {
            ++pos_;
            if (!handler_.end_object()) return false;
            break;
          }
          if (!read_key()) return false;
          open.push_back('o');
          continue;
        case '[':
          ++pos_;
          if (!handler_.start_array(static_cast<std::size_t>(-1))) return false;
          skip_space();
          if (peek() == ']') {
            ++pos_;
            if (!handler_.end_array()) return false;
            break;
          }
          open.push_back('a');
          continue;
        case '"': {
          if (!read_string()) return false;
          if (!handler_.string(string_)) return false;
          break;
        }
        case 't':
          if (!literal("true")) return false;
          if (!handler_.boolean(true)) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          if (!handler_.boolean(false)) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          if (!handler_.null()) return false;
          break;
        default:
          if (!read_number()) return false;
      }
      // After a value: close what ends here, or go on to the next member.
      for (;;) {
        skip_space();
        if (open.empty()) {
          if (!at_end()) return fail("unexpected content after the value; expected end of input");
          return true;
        }
        const char c = peek();
        if (c == ',') {
          ++pos_;
          skip_space();
          if (open.back() == 'o' && !read_key()) return false;
          break;
        }
        if (open.back() == 'o' && c == '}') {
          ++pos_;
          open.pop_back();
          if (!handler_.end_object()) return false;
          continue;
        }
        if (open.back() == 'a' && c == ']') {
          ++pos_;
          open.pop_back();
          if (!handler_.end_array()) return false;
          continue;
        }
        return fail(open.back() == 'o' ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }

 private:
  bool at_end() const noexcept { return pos_ >= text_.size(); }
  char peek() const noexcept { return at_end() ? '\0' : text_[pos_]; }

  bool fail(const char* what) {
    const std::size_t end = pos_ < text_.size() ? pos_ + 1 : text_.size();
    const std::string last(text_.substr(token_start_, end - token_start_));
    auto error = Json::parse_error::create(101, end, std::string("syntax error - ") + what, nullptr);
    handler_.parse_error(end, last, error);
    return false;
  }

  bool skip_byte_order_mark() {
    if (text_.empty() || static_cast<unsigned char>(text_[0]) != 0xEF) return true;
    if (text_.size() >= 3 && static_cast<unsigned char>(text_[1]) == 0xBB &&
        static_cast<unsigned char>(text_[2]) == 0xBF) {
      pos_ = 3;
      return true;
    }
    return false;
  }

  void skip_space() noexcept {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
    token_start_ = pos_;
  }

  bool read_key() {
    if (peek() != '"') return fail("expected a string as object key");
    if (!read_string()) return false;
    if (!handler_.key(string_)) return false;
    if constexpr (kTakesRaw) raw_next_ = handler_.wants_raw_value();
    skip_space();
    if (peek() != ':') return fail("expected ':'");
    ++pos_;
    skip_space();
    return true;
  }

  // The member's value at pos_, which the handler asked for as text: found
  // by its strings and brackets alone and handed over (raw_value) with how
  // deep it nests. What it holds is for the handler to check.
  bool read_raw_value() {
    const std::size_t start = pos_;
    std::string open;  // the brackets open inside it
    std::size_t deepest = 0;
    do {
      if (at_end()) return fail("unexpected end of input");
      const char c = text_[pos_];
      if (c == '"') {
        if (!skip_raw_string()) return fail("invalid string: missing closing quote");
      } else if (c == '{' || c == '[') {
        open.push_back(c == '{' ? '}' : ']');
        deepest = std::max(deepest, open.size());
        ++pos_;
      } else if (c == '}' || c == ']') {
        if (open.empty() || open.back() != c) return fail("unexpected closing bracket");
        open.pop_back();
        ++pos_;
      } else if (!open.empty()) {
        ++pos_;
      } else {
        // A scalar: up to the next delimiter.
        while (pos_ < text_.size() && !ends_scalar(text_[pos_])) ++pos_;
        if (pos_ == start) return fail("invalid literal");
      }
    } while (!open.empty());
    if constexpr (kTakesRaw) return handler_.raw_value(text_.substr(start, pos_ - start), deepest);
    return false;
  }

  static bool ends_scalar(char c) noexcept {
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }

  // From an opening quote at pos_ past the closing one, escapes stepped over.
  bool skip_raw_string() {
    ++pos_;
    for (;;) {
      pos_ += plain_json_run(text_.data() + pos_, text_.size() - pos_);
      if (at_end()) return false;
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (at_end()) return false;
        ++pos_;
      }
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
      while (pos_ < text_.size() && pos_ - token_start_ < word.size() && text_[pos_] == word[pos_ - token_start_]) {
        ++pos_;
      }
      return fail("invalid literal");
    }
    pos_ += word.size();
    return true;
  }

  static int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u"; -1 when they are not.
  int read_hex4() {
    if (text_.size() - pos_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(text_[pos_ + static_cast<std::size_t>(i)]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    pos_ += 4;
    return value;
  }

  void append_code_point(std::uint32_t c) {
    if (c < 0x80) {
      string_ += static_cast<char>(c);
    } else if (c < 0x800) {
      string_ += static_cast<char>(0xC0 | (c >> 6));
      string_ += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      string_ += static_cast<char>(0xE0 | (c >> 12));
      string_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      string_ += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      string_ += static_cast<char>(0xF0 | (c >> 18));
      string_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      string_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      string_ += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // The length of the well-formed UTF-8 sequence at pos_ (a lead byte above
  // 0x7F), or 0: shortest forms only, no surrogates, nothing above U+10FFFF.
  std::size_t utf8_length() const noexcept {
    auto byte = [&](std::size_t k) {
      return pos_ + k < text_.size() ? static_cast<unsigned char>(text_[pos_ + k]) : 0u;
    };
    auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned b0 = byte(0);
    if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(b0, 0xE0, 0xEF)) {
      const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
      const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
      return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b0, 0xF0, 0xF4)) {
      const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
      return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  // A string from its opening quote at pos_ into string_, escapes decoded.
  bool read_string() {
    ++pos_;
    string_.clear();
    for (;;) {
      const std::size_t run = pos_ + plain_json_run(text_.data() + pos_, text_.size() - pos_);
      string_.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (at_end()) return fail("invalid string: missing closing quote");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c >= 0x80) {
        const std::size_t length = utf8_length();
        if (length == 0) return fail("invalid string: ill-formed UTF-8 byte");
        string_.append(text_.data() + pos_, length);
        pos_ += length;
        continue;
      }
      if (c < 0x20) return fail("invalid string: control character must be escaped");
      // A backslash.
      ++pos_;
      if (at_end()) return fail("invalid string: missing closing quote");
      const char escaped = text_[pos_++];
      switch (escaped) {
        case '"': string_ += '"'; break;
        case '\\': string_ += '\\'; break;
        case '/': string_ += '/'; break;
        case 'b': string_ += '\b'; break;
        case 'f': string_ += '\f'; break;
        case 'n': string_ += '\n'; break;
        case 'r': string_ += '\r'; break;
        case 't': string_ += '\t'; break;
        case 'u': {
          const int first = read_hex4();
          if (first < 0) return fail("invalid string: '\\u' must be followed by 4 hex digits");
          std::uint32_t code = static_cast<std::uint32_t>(first);
          if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
          }
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") {
              return fail("invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
            }
            pos_ += 2;
            const int second = read_hex4();
            if (second < 0) return fail("invalid string: '\\u' must be followed by 4 hex digits");
            if (second < 0xDC00 || second > 0xDFFF) {
              return fail("invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
          }
          append_code_point(code);
          break;
        }
        default:
          return fail("invalid string: forbidden character after backslash");
      }
    }
  }

  bool digit_at(std::size_t i) const noexcept { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool read_number() {
    const std::size_t start = pos_;
    bool whole = true;
    if (peek() == '-') ++pos_;
    if (!digit_at(pos_)) return fail(pos_ == start ? "invalid literal" : "invalid number; expected digit after '-'");
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit_at(pos_)) ++pos_;
    }
    if (peek() == '.') {
      whole = false;
      ++pos_;
      if (!digit_at(pos_)) return fail("invalid number; expected digit after '.'");
      while (digit_at(pos_)) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      whole = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digit_at(pos_)) return fail("invalid number; expected digit after exponent sign");
      while (digit_at(pos_)) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Whatever they are, 19 digits fit an unsigned 64-bit value and 18 a
    // negative one; longer numbers are checked for the range.
    const bool negative = *first == '-';
    const std::ptrdiff_t digits = last - first - (negative ? 1 : 0);
    if (whole && digits <= (negative ? 18 : 19)) {
      std::uint64_t value = 0;
      for (const char* p = negative ? first + 1 : first; p != last; ++p) {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
      }
      if (negative) return handler_.number_integer(-static_cast<std::int64_t>(value));
      return handler_.number_unsigned(value);
    }
    if (whole) {
      if (*first == '-') {
        std::int64_t value = 0;
        if (auto [end, ec] = std::from_chars(first, last, value); ec == std::errc() && end == last) {
          return handler_.number_integer(value);
        }
      } else {
        std::uint64_t value = 0;
        if (auto [end, ec] = std::from_chars(first, last, value); ec == std::errc() && end == last) {
          return handler_.number_unsigned(value);
        }
      }
    }
    std::string token(first, last);
    const double value = json_reader_detail::read_float(token);
    if (!std::isfinite(value)) return fail("number overflow");
    return handler_.number_float(value, token);
  }

  std::string_view text_;
  Handler& handler_;
  std::size_t pos_ = 0;
  std::size_t token_start_ = 0;
  bool raw_next_ = false;  // the next value goes to the handler as text
  std::string string_;  // the string last read, handed to the handler (which may take it)
};

}  // namespace support
