#pragma once
// The JSON text of a query's rows, written straight from the engine's values:
// one object per row, keys in byte order, the last of two equal column names
// winning; integers and texts cross, floats and blobs fail the query.

#include <cstddef>
#include <cstdint>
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

// What writing a statement's rows needs besides its values: the keys of the
// row objects (the quoted column names in byte order, of two equal names the
// later column's), the columns they shadow, and room for one row's values.
// Made once per prepared statement and kept with it; the keys are read again
// after the engine prepared the statement anew (a schema change can change
// its columns).
class RowShape {
 public:
  struct Key {
    int column;
    std::string prefix;  // the quoted name and ':'
  };

  // Fits the shape to `statement` as it is prepared now; call at a row.
  void fit(sqlite3_stmt* statement);

 private:
  friend class RowsWriter;

  // A value of the current row, read before the row is written.
  struct Cell {
    int type = SQLITE_NULL;
    std::int64_t integer = 0;
    EscapedText text{};
  };

  std::size_t reply_bytes_ = 0;  // of the last reply written with this shape: the guess for the next
  int preparation_ = -1;    // the statement's re-prepare count when the keys were read
  int columns_ = 0;
  std::vector<Key> keys_;   // sorted by name, one per distinct name
  std::vector<int> shadowed_;  // columns whose name a later column takes: checked, never written
  std::vector<Cell> cells_;    // of the current row, by key
  std::vector<std::string> scratch_;   // repaired texts of the current row, by key
};

class RowsWriter {
 public:
  // Fits `shape` (kept with the statement) to `statement`; `max_bytes`
  // bounds the text.
  RowsWriter(sqlite3_stmt* statement, RowShape& shape, std::size_t max_bytes);
  RowsWriter(const RowsWriter&) = delete;
  RowsWriter& operator=(const RowsWriter&) = delete;
  // Lets go of repaired texts, which the kept shape would otherwise hold.
  ~RowsWriter();

  // Appends the row the statement stands on.
  std::expected<void, local_store::StoreError> append_row();
  // The finished array.
  std::string take() &&;

 private:
  static constexpr std::size_t kInitialCapacity = 64 * 1024;

  // Names the first column whose value cannot cross; the row has one.
  std::unexpected<local_store::StoreError> refuse_row() const;

  sqlite3_stmt* statement_;
  std::size_t max_bytes_;
  RowShape& shape_;
  std::string out_ = "[";
};

}  // namespace local_store
