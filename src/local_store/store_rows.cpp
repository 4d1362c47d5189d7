#include "local_store/store_rows.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>

#include "support/byte_scan.hpp"
#include "support/unicode.hpp"

namespace local_store {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::unexpected<local_store::StoreError> too_large() {
  return std::unexpected(local_store::store_error_from_message("the query result is too large"));
}

// The JSON form of one byte of a string: itself, or a two- or six-byte escape.
constexpr std::size_t escaped_length(unsigned char c) noexcept {
  if (c == '"' || c == '\\') return 2;
  if (c >= 0x20) return 1;
  return c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' ? 2 : 6;
}

// The bytes the escape of each byte adds, looked up while measuring a text.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> extra{};
  for (std::size_t c = 0; c < extra.size(); ++c) {
    extra[c] = static_cast<std::uint8_t>(escaped_length(static_cast<unsigned char>(c)) - 1);
  }
  return extra;
}();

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
      length += kEscapeExtra[c];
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
  shadowed_.clear();
  columns_ = sqlite3_column_count(statement);
  std::vector<std::pair<std::string_view, int>> names;
  names.reserve(static_cast<std::size_t>(columns_));
  for (int i = 0; i < columns_; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    names.emplace_back(name != nullptr ? name : "", i);
  }
  // Byte order of the names; of equal names the later column wins.
  std::ranges::sort(names);
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k + 1 < names.size() && names[k].first == names[k + 1].first) {
      shadowed_.push_back(names[k].second);
      continue;
    }
    std::string prefix;
    append_json_string(prefix, names[k].first);
    prefix.push_back(':');
    keys_.push_back(Key{names[k].second, std::move(prefix)});
  }
  cells_.assign(keys_.size(), Cell{});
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
  // Only a repaired text is ever non-empty; the others hold no memory.
  for (std::string& repaired : shape_.scratch_) {
    if (!repaired.empty()) std::string().swap(repaired);
  }
}

std::unexpected<local_store::StoreError> RowsWriter::refuse_row() const {
  auto crosses = [](int type) { return type != SQLITE_FLOAT && type != SQLITE_BLOB; };
  int column = 0;
  while (column + 1 < shape_.columns_ && crosses(sqlite3_column_type(statement_, column))) ++column;
  const char* name = sqlite3_column_name(statement_, column);
  const std::string_view what = sqlite3_column_type(statement_, column) == SQLITE_FLOAT
                                    ? " holds a float; floats never cross the bridge"
                                    : " holds a blob";
  return std::unexpected(local_store::store_error_from_message(
      "column " + support::repair_utf8(name != nullptr ? name : "") + std::string(what)));
}

std::expected<void, local_store::StoreError> RowsWriter::append_row() {
  // Every column's value must be able to cross, shadowed ones too, and the
  // first that cannot is named.
  for (int column : shape_.shadowed_) {
    const int type = sqlite3_column_type(statement_, column);
    if (type == SQLITE_FLOAT || type == SQLITE_BLOB) return refuse_row();
  }
  // The row's values are read, and its size known, before it is written
  // (integers take at most 20 bytes), so the text grows once per row and the
  // values are written without a check per byte.
  constexpr std::size_t kIntegerRoom = 20;
  const std::span<const RowShape::Key> keys(shape_.keys_);
  const std::span<RowShape::Cell> cells(shape_.cells_);
  std::size_t least = 2 + keys.size();  // braces, and a comma before each key or before the row
  std::size_t integers = 0;
  // A text that cannot fit is not scanned, but a float or a blob further on
  // is still the answer.
  bool text_too_large = false;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const int column = keys[k].column;
    RowShape::Cell& cell = cells[k];
    least += keys[k].prefix.size();
    cell.type = sqlite3_column_type(statement_, column);
    switch (cell.type) {
      case SQLITE_INTEGER:
        cell.integer = sqlite3_column_int64(statement_, column);
        least += 1;
        ++integers;
        break;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
        if (out_.size() + size > max_bytes_) {
          text_too_large = true;
          break;
        }
        cell.text = json_text(std::string_view(text, size), shape_.scratch_[k]);
        least += cell.text.json_length;
        break;
      }
      case SQLITE_NULL: least += 4; break;
      default: return refuse_row();
    }
  }
  if (text_too_large || out_.size() + least + 1 > max_bytes_) return too_large();
  const std::size_t room = least + integers * (kIntegerRoom - 1);

  const std::size_t old = out_.size();
  out_.resize_and_overwrite(old + room, [&](char* base, std::size_t) {
    char* out = base + old;
    if (old > 1) *out++ = ',';
    *out++ = '{';
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) *out++ = ',';
      out = std::copy(keys[k].prefix.begin(), keys[k].prefix.end(), out);
      const RowShape::Cell& cell = cells[k];
      switch (cell.type) {
        case SQLITE_INTEGER: out = std::to_chars(out, out + kIntegerRoom, cell.integer).ptr; break;
        case SQLITE_TEXT: out = write_json_text(out, cell.text); break;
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
