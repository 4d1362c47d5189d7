#pragma once
// Glob patterns over window and web-view labels: "*" any run of characters,
// "?" one character, "[...]" one character of a class ("[!...]" one not in it,
// "a-z" a range); every other character stands for itself. A pattern matches
// the whole label, case-sensitively. Patterns are compiled once.

#include <algorithm>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

class GlobPattern {
 public:
  // Fails with the reason when the text does not compile (an unclosed class,
  // a range whose ends are reversed).
  static std::expected<GlobPattern, std::string> compile(std::string_view text);

  bool matches(std::string_view label) const noexcept { return literal_ ? label == text_ : matches_glob(label); }
  const std::string& text() const noexcept { return text_; }

  bool operator==(const GlobPattern& other) const noexcept { return text_ == other.text_; }

 private:
  struct Token {
    enum class Kind { Literal, One, Any, Class };
    explicit Token(Kind k, char32_t c = 0) : kind(k), literal(c) {}
    Kind kind;
    char32_t literal;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };

  GlobPattern() = default;
  bool matches_glob(std::string_view label) const noexcept;
  static bool class_holds(const Token& token, char32_t c) noexcept;

  std::string text_;
  bool literal_ = true;  // no wildcard: plain equality
  std::vector<Token> tokens_;
};

// An immutable list of patterns; copies share it, so that the entries that
// travel with every call are cheap to copy.
class GlobPatterns {
 public:
  GlobPatterns() = default;
  explicit GlobPatterns(std::vector<GlobPattern> patterns)
      : list_(patterns.empty() ? nullptr : std::make_shared<const std::vector<GlobPattern>>(std::move(patterns))) {}
  GlobPatterns(std::initializer_list<GlobPattern> patterns) : GlobPatterns(std::vector<GlobPattern>(patterns)) {}

  const GlobPattern* begin() const noexcept { return list_ ? list_->data() : nullptr; }
  const GlobPattern* end() const noexcept { return list_ ? list_->data() + list_->size() : nullptr; }
  std::size_t size() const noexcept { return list_ ? list_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }

  bool operator==(const GlobPatterns& other) const noexcept {
    return std::equal(begin(), end(), other.begin(), other.end());
  }

 private:
  std::shared_ptr<const std::vector<GlobPattern>> list_;
};

}  // namespace fw
