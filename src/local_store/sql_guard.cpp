#include "local_store/sql_guard.hpp"

#include <array>
#include <limits>
#include <vector>

#include "support/unicode.hpp"

namespace local_store {
namespace {

// Only the leading words decide; the fourth is the deepest one looked at.
constexpr std::size_t kJudgedWords = 4;

// Length of the White_Space character that starts at s[i], or 0. The
// characters beyond ASCII are matched by their UTF-8 bytes.
std::size_t white_space_length(std::string_view s, std::size_t i) noexcept {
  auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2) return b(i + 1) == 0x85 || b(i + 1) == 0xA0 ? 2 : 0;
  if (c == 0xE1) return b(i + 1) == 0x9A && b(i + 2) == 0x80 ? 3 : 0;
  if (c == 0xE3) return b(i + 1) == 0x80 && b(i + 2) == 0x80 ? 3 : 0;
  if (c == 0xE2) {
    unsigned char c1 = b(i + 1);
    unsigned char c2 = b(i + 2);
    if (c1 == 0x80) return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
    if (c1 == 0x81) return c2 == 0x9F ? 3 : 0;
  }
  return 0;
}

std::string ascii_upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The first words of the statement, split at runs of white space; views of
// the text, so that judging a statement allocates nothing.
struct LeadingWords {
  std::array<std::string_view, kJudgedWords> words;
  std::size_t count = 0;

  // The k-th word equals `upper` (upper-case ASCII) in any case; an absent
  // word is empty.
  bool is(std::size_t k, std::string_view upper) const noexcept {
    const std::string_view word = k < count ? words[k] : std::string_view{};
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = word[i] >= 'a' && word[i] <= 'z' ? static_cast<char>(word[i] - 'a' + 'A') : word[i];
      if (c != upper[i]) return false;
    }
    return true;
  }
};

LeadingWords leading_words(std::string_view text) {
  LeadingWords out;
  std::size_t i = 0;
  while (i < text.size() && out.count < kJudgedWords) {
    while (std::size_t n = white_space_length(text, i)) i += n;
    if (i >= text.size()) break;
    std::size_t start = i;
    while (i < text.size() && white_space_length(text, i) == 0) ++i;
    out.words[out.count++] = text.substr(start, i - start);
  }
  return out;
}

std::expected<StatementKind, StoreError> judge(const LeadingWords& w) {
  if (w.is(0, "SELECT")) return StatementKind::Read;
  if (w.is(0, "INSERT") || w.is(0, "UPDATE") || w.is(0, "DELETE")) return StatementKind::Write;
  if (w.is(0, "CREATE") && (w.is(1, "TABLE") || w.is(1, "INDEX") || (w.is(1, "UNIQUE") && w.is(2, "INDEX")))) {
    return StatementKind::Write;
  }
  if (w.is(0, "ALTER") && w.is(1, "TABLE") && w.is(3, "ADD")) return StatementKind::Write;
  std::vector<std::string> upper;
  for (std::size_t k = 0; k < w.count; ++k) upper.push_back(ascii_upper(w.words[k]));
  return std::unexpected(statement_not_allowed(upper));
}

}  // namespace

std::expected<StatementKind, StoreError> validate_statement(std::string_view sql) {
  // The engine stops reading at a NUL, so text behind one would be checked
  // here but never run (or the other way round).
  if (sql.find('\0') != std::string_view::npos) {
    return std::unexpected(store_error_from_message("statement contains a NUL character"));
  }
  std::string_view text = support::trim_white_space(sql);
  if (!text.empty() && text.back() == ';') text = support::trim_white_space(text.substr(0, text.size() - 1));
  if (text.empty()) return std::unexpected(store_error_from_message(std::string(kEmptyStatement)));
  if (text.find(';') != std::string_view::npos) {
    return std::unexpected(store_error_from_message(std::string(kOneStatementAtATime)));
  }
  if (text.find("--") != std::string_view::npos || text.find("/*") != std::string_view::npos) {
    return std::unexpected(store_error_from_message("comments are not allowed in a statement"));
  }
  return judge(leading_words(text));
}

StoreError statement_not_allowed(std::span<const std::string> words) {
  std::string message = "statement not allowed: ";
  for (std::size_t k = 0; k < words.size() && k < 3; ++k) {
    if (k > 0) message += ' ';
    message += words[k];
  }
  return store_error_from_message(std::move(message));
}

std::expected<SqlValue, StoreError> json_param_to_sql_value(const support::Json& value) {
  using Type = support::Json::value_t;
  switch (value.type()) {
    case Type::null: return SqlValue{};
    case Type::string: return SqlValue{std::string_view(*value.get_ptr<const support::Json::string_t*>())};
    case Type::number_integer: return SqlValue{*value.get_ptr<const support::Json::number_integer_t*>()};
    case Type::number_unsigned: {
      const std::uint64_t number = *value.get_ptr<const support::Json::number_unsigned_t*>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return SqlValue{static_cast<std::int64_t>(number)};
      }
      break;
    }
    case Type::number_float: break;
    default:
      return std::unexpected(store_error_from_message("unsupported parameter type: " + support::dump_compact(value)));
  }
  // A float, or an integer beyond the signed range.
  return std::unexpected(store_error_from_message("number parameter " + support::dump_compact(value) +
                                                  " is not an integer: money and quantities are passed as text"));
}

std::expected<void, StoreError> append_sql_params(std::span<const support::Json> params, SqlValues& out) {
  for (const support::Json& param : params) {
    auto value = json_param_to_sql_value(param);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(*value);
  }
  return {};
}

}  // namespace local_store
