#include "app/store_rows.hpp"

#include <algorithm>
#include <charconv>

#include "support/unicode.hpp"

namespace app {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::unexpected<local_store::StoreError> too_large() {
  return std::unexpected(local_store::store_error_from_message("the query result is too large"));
}

bool needs_escape(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }

void append_escaped(std::string& out, std::string_view utf8) {
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (!needs_escape(c)) continue;
    out.append(utf8.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(utf8.substr(plain));
}

}  // namespace

void append_json_string(std::string& out, std::string_view utf8) {
  out.push_back('"');
  // Most texts are plain ASCII: one scan finds that and copies them whole.
  bool plain = true;
  bool ascii = true;
  for (char ch : utf8) {
    auto c = static_cast<unsigned char>(ch);
    ascii &= c < 0x80;
    plain &= !needs_escape(c) && c < 0x80;
  }
  if (plain) {
    out.append(utf8);
  } else if (ascii || support::is_valid_utf8(utf8)) {
    append_escaped(out, utf8);
  } else {
    append_escaped(out, support::repair_utf8(utf8));
  }
  out.push_back('"');
}

RowsWriter::RowsWriter(sqlite3_stmt* statement, std::size_t max_bytes) : statement_(statement), max_bytes_(max_bytes) {
  int count = sqlite3_column_count(statement);
  types_.resize(static_cast<std::size_t>(count));
  // Growing the text from a few bytes costs a chain of copies, and page faults
  // on every query once freed memory went back to the system. Room for a few
  // hundred rows costs small replies nothing: untouched pages stay unmapped.
  out_.reserve(kInitialCapacity);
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
}

std::expected<void, local_store::StoreError> RowsWriter::refuse_column(int column, std::string_view what) const {
  const char* name = sqlite3_column_name(statement_, column);
  return std::unexpected(local_store::store_error_from_message(
      "column " + support::repair_utf8(name != nullptr ? name : "") + std::string(what)));
}

std::expected<void, local_store::StoreError> RowsWriter::append_row() {
  // Every column's value must be able to cross, shadowed ones too, and the
  // first that cannot is named.
  for (std::size_t i = 0; i < types_.size(); ++i) {
    int column = static_cast<int>(i);
    types_[i] = sqlite3_column_type(statement_, column);
    if (types_[i] == SQLITE_FLOAT) return refuse_column(column, " holds a float; floats never cross the bridge");
    if (types_[i] == SQLITE_BLOB) return refuse_column(column, " holds a blob");
  }
  if (out_.size() > 1) out_.push_back(',');
  out_.push_back('{');
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (k > 0) out_.push_back(',');
    out_ += keys_[k].prefix;
    int column = keys_[k].column;
    switch (types_[static_cast<std::size_t>(column)]) {
      case SQLITE_INTEGER: {
        char digits[24];
        auto written = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(statement_, column));
        out_.append(digits, written.ptr);
        break;
      }
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
        if (out_.size() + size > max_bytes_) return too_large();
        append_json_string(out_, std::string_view(text, size));
        break;
      }
      default:
        out_ += "null";
    }
  }
  out_.push_back('}');
  if (out_.size() + 1 > max_bytes_) return too_large();
  return {};
}

std::string RowsWriter::take() && {
  out_.push_back(']');
  return std::move(out_);
}

}  // namespace app
