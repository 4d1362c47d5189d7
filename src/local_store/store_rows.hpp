#pragma once
// The JSON text of a query's rows, written straight from the engine's values:
// one object per row, keys in byte order, the last of two equal column names
// winning; integers and texts cross, floats and blobs fail the query.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "local_store/store_error.hpp"

namespace local_store {

// A text ready to be written as a JSON string: valid UTF-8 (invalid sequences
// already replaced by U+FFFD, in `scratch` then) and the exact length of its
// JSON form, quotes included.
struct EscapedText {
  std::string_view utf8;
  std::size_t json_length;
};
EscapedText json_text(std::string_view utf8, std::string& scratch);
// Writes the JSON string; `out` has room for `json_length` bytes.
char* write_json_text(char* out, const EscapedText& text) noexcept;

// Appends `utf8` as a JSON string; invalid UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view utf8);

class RowsWriter {
 public:
  // Reads the column names of `statement`; `max_bytes` bounds the text.
  RowsWriter(sqlite3_stmt* statement, std::size_t max_bytes);

  // Appends the row the statement stands on.
  std::expected<void, local_store::StoreError> append_row();
  // The finished array.
  std::string take() &&;

 private:
  static constexpr std::size_t kInitialCapacity = 64 * 1024;

  struct Key {
    int column;
    std::string prefix;  // the quoted name and ':'
  };

  std::expected<void, local_store::StoreError> refuse_column(int column, std::string_view what) const;

  sqlite3_stmt* statement_;
  std::size_t max_bytes_;
  std::vector<Key> keys_;    // sorted by name, one per distinct name
  std::vector<int> types_;   // of the current row, by column index
  std::vector<EscapedText> texts_;        // of the current row, by key
  std::vector<std::string> scratch_;   // repaired texts of the current row, by key
  std::string out_ = "[";
};

}  // namespace local_store
