#include "app/store_rows.hpp"

#include <algorithm>
#include <charconv>

#include "support/unicode.hpp"

namespace app {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_json_string(std::string& out, std::string_view utf8) {
  std::string repaired;
  if (!support::is_valid_utf8(utf8)) {
    repaired = support::repair_utf8(utf8);
    utf8 = repaired;
  }
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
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
  out.push_back('"');
}

RowsWriter::RowsWriter(sqlite3_stmt* statement, std::size_t max_bytes) : statement_(statement), max_bytes_(max_bytes) {
  int count = sqlite3_column_count(statement);
  names_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    names_.push_back(support::repair_utf8(name != nullptr ? name : ""));
  }
  std::vector<int> order(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
  std::ranges::stable_sort(order, [&](int a, int b) { return names_[a] < names_[b]; });
  for (std::size_t k = 0; k < order.size(); ++k) {
    // Of equal names the later column wins: keep the last one of each run.
    if (k + 1 < order.size() && names_[order[k]] == names_[order[k + 1]]) continue;
    std::string prefix;
    append_json_string(prefix, names_[order[k]]);
    prefix.push_back(':');
    keys_.push_back(Key{order[k], std::move(prefix)});
  }
}

std::expected<void, local_store::StoreError> RowsWriter::too_large() const {
  return std::unexpected(local_store::store_error_from_message("the query result is too large"));
}

std::expected<void, local_store::StoreError> RowsWriter::append_row() {
  // Every column's value must be able to cross, shadowed ones too, and the
  // first that cannot is named.
  for (std::size_t i = 0; i < names_.size(); ++i) {
    int type = sqlite3_column_type(statement_, static_cast<int>(i));
    if (type == SQLITE_FLOAT) {
      return std::unexpected(local_store::store_error_from_message(
          "column " + names_[i] + " holds a float; floats never cross the bridge"));
    }
    if (type == SQLITE_BLOB) {
      return std::unexpected(local_store::store_error_from_message("column " + names_[i] + " holds a blob"));
    }
  }
  if (out_.size() > 1) out_.push_back(',');
  out_.push_back('{');
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (k > 0) out_.push_back(',');
    out_ += keys_[k].prefix;
    int column = keys_[k].column;
    switch (sqlite3_column_type(statement_, column)) {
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
