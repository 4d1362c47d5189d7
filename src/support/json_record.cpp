/*
 * Appends text as JSON, repairing its UTF-8 only when the first try fails.
 */
#include "support/json_record.hpp"

#include "support/unicode.hpp"

namespace support {

void append_json_string(std::string& out, std::string_view text) {
  if (!append_json_string_if_valid(out, text)) append_json_string_if_valid(out, repair_utf8(text));
}

}  // namespace support
