#include "local_store/store_rows.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "support/byte_scan.hpp"
#include "support/unicode.hpp"

namespace local_store {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::unexpected<local_store::StoreError> too_large() {
  return std::unexpected(local_store::store_error_from_message("the query result is too large"));
}

// The JSON form of one byte of a string: itself, or a two- or six-byte escape.
std::size_t escaped_length(unsigned char c) noexcept {
  if (c == '"' || c == '\\') return 2;
  if (c >= 0x20) return 1;
  return c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' ? 2 : 6;
}

// Writes `utf8` (valid UTF-8) escaped, without quotes; `out` has room for it.
char* write_escaped(char* out, std::string_view utf8) noexcept {
  for (char ch : utf8) {
    auto c = static_cast<unsigned char>(ch);
    if (escaped_length(c) == 1) {
      *out++ = ch;
      continue;
    }
    *out++ = '\\';
    switch (c) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '\b': *out++ = 'b'; break;
      case '\f': *out++ = 'f'; break;
      case '\n': *out++ = 'n'; break;
      case '\r': *out++ = 'r'; break;
      case '\t': *out++ = 't'; break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

EscapedText json_text(std::string_view utf8, std::string& scratch) {
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  std::size_t length = utf8.size();  // and the extra bytes of the escapes
  std::uint64_t high = 0;            // the top bits of every byte: non-ASCII when set
  auto add_escapes = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      auto c = static_cast<unsigned char>(utf8[k]);
      high |= c;
      length += escaped_length(c) - 1;
    }
  };
  // Eight bytes at a time while none needs an escape.
  std::size_t i = 0;
  for (; i + 8 <= utf8.size(); i += 8) {
    std::uint64_t block;
    std::memcpy(&block, utf8.data() + i, 8);
    high |= block;
    if (support::any_json_escape(block)) add_escapes(i, i + 8);
  }
  add_escapes(i, utf8.size());
  if ((high & kHigh) != 0 && !support::is_valid_utf8(utf8)) {
    scratch = support::repair_utf8(utf8);
    return json_text(scratch, scratch);
  }
  return EscapedText{utf8, length + 2};
}

char* write_json_text(char* out, const EscapedText& text) noexcept {
  *out++ = '"';
  if (text.json_length == text.utf8.size() + 2) {
    out = std::copy(text.utf8.begin(), text.utf8.end(), out);
  } else {
    out = write_escaped(out, text.utf8);
  }
  *out++ = '"';
  return out;
}

void append_json_string(std::string& out, std::string_view utf8) {
  std::string scratch;
  EscapedText text = json_text(utf8, scratch);
  std::size_t old = out.size();
  out.resize_and_overwrite(old + text.json_length,
                           [&](char* p, std::size_t) { return write_json_text(p + old, text) - p; });
}

void RowShape::fit(sqlite3_stmt* statement) {
  const int preparation = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (preparation == preparation_) return;
  keys_.clear();
  int count = sqlite3_column_count(statement);
  std::vector<std::pair<std::string_view, int>> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    names.emplace_back(name != nullptr ? name : "", i);
  }
  // Byte order of the names; of equal names the later column wins.
  std::ranges::sort(names);
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k + 1 < names.size() && names[k].first == names[k + 1].first) continue;
    std::string prefix;
    append_json_string(prefix, names[k].first);
    prefix.push_back(':');
    keys_.push_back(Key{names[k].second, std::move(prefix)});
  }
  types_.assign(static_cast<std::size_t>(count), SQLITE_NULL);
  texts_.assign(keys_.size(), EscapedText{});
  scratch_.assign(keys_.size(), std::string());
  preparation_ = preparation;
}

RowsWriter::RowsWriter(sqlite3_stmt* statement, RowShape& shape, std::size_t max_bytes)
    : statement_(statement), max_bytes_(max_bytes), shape_(shape) {
  shape_.fit(statement);
  // Growing the text from a few bytes costs a chain of copies, and page faults
  // on every query once freed memory went back to the system. A statement's
  // last reply is the best guess of its next one; until there is one, room
  // for a few hundred rows (untouched pages stay unmapped). A small guess
  // keeps small replies off the allocator's slow path for large blocks.
  const std::size_t last = shape_.reply_bytes_;
  out_.reserve(last == 0 ? kInitialCapacity : last + last / 8 + 64);
}

RowsWriter::~RowsWriter() {
  for (std::string& repaired : shape_.scratch_) {
    if (repaired.capacity() > 0) std::string().swap(repaired);
  }
}

std::expected<void, local_store::StoreError> RowsWriter::refuse_column(int column, std::string_view what) const {
  const char* name = sqlite3_column_name(statement_, column);
  return std::unexpected(local_store::store_error_from_message(
      "column " + support::repair_utf8(name != nullptr ? name : "") + std::string(what)));
}

std::expected<void, local_store::StoreError> RowsWriter::append_row() {
  // Every column's value must be able to cross, shadowed ones too, and the
  // first that cannot is named.
  for (std::size_t i = 0; i < shape_.types_.size(); ++i) {
    int column = static_cast<int>(i);
    shape_.types_[i] = sqlite3_column_type(statement_, column);
    if (shape_.types_[i] == SQLITE_FLOAT) return refuse_column(column, " holds a float; floats never cross the bridge");
    if (shape_.types_[i] == SQLITE_BLOB) return refuse_column(column, " holds a blob");
  }
  // The row's size is known before it is written (integers take at most 20
  // bytes), so the text grows once per row and the values are written without
  // a check per byte.
  constexpr std::size_t kIntegerRoom = 20;
  std::size_t least = 2 + shape_.keys_.size();  // braces, and a comma before each key or before the row
  std::size_t integers = 0;
  for (std::size_t k = 0; k < shape_.keys_.size(); ++k) {
    int column = shape_.keys_[k].column;
    least += shape_.keys_[k].prefix.size();
    switch (shape_.types_[static_cast<std::size_t>(column)]) {
      case SQLITE_INTEGER:
        least += 1;
        ++integers;
        break;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
        if (out_.size() + size > max_bytes_) return too_large();
        shape_.texts_[k] = json_text(std::string_view(text, size), shape_.scratch_[k]);
        least += shape_.texts_[k].json_length;
        break;
      }
      default: least += 4;
    }
  }
  if (out_.size() + least + 1 > max_bytes_) return too_large();
  const std::size_t room = least + integers * (kIntegerRoom - 1);

  const std::size_t old = out_.size();
  out_.resize_and_overwrite(old + room, [&](char* base, std::size_t) {
    char* out = base + old;
    if (old > 1) *out++ = ',';
    *out++ = '{';
    for (std::size_t k = 0; k < shape_.keys_.size(); ++k) {
      if (k > 0) *out++ = ',';
      out = std::copy(shape_.keys_[k].prefix.begin(), shape_.keys_[k].prefix.end(), out);
      int column = shape_.keys_[k].column;
      switch (shape_.types_[static_cast<std::size_t>(column)]) {
        case SQLITE_INTEGER:
          out = std::to_chars(out, out + kIntegerRoom, sqlite3_column_int64(statement_, column)).ptr;
          break;
        case SQLITE_TEXT: out = write_json_text(out, shape_.texts_[k]); break;
        default: out = std::copy_n("null", 4, out);
      }
    }
    *out++ = '}';
    return static_cast<std::size_t>(out - base);
  });
  if (out_.size() + 1 > max_bytes_) return too_large();
  return {};
}

std::string RowsWriter::take() && {
  out_.push_back(']');
  shape_.reply_bytes_ = out_.size();
  return std::move(out_);
}

}  // namespace local_store
