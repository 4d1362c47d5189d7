/*
 * Maps letter case through ICU under the root locale, so the result does not depend on the user's
 * language; input is first repaired to valid UTF-8.
 */
#include "support/case_mapping.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "support/unicode.hpp"

namespace support {
namespace {

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view utf8) {
  const std::string valid = repair_utf8(utf8);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  return to_utf8(text.toLower(icu::Locale::getRoot()));
}

std::string upper_first_character(std::string_view utf8) {
  const std::string valid = repair_utf8(utf8);
  if (valid.empty()) return valid;
  // Continuation bytes look like 10xxxxxx: for C3 A9 61, `first` stops at 2.
  std::size_t first = 1;
  while (first < valid.size() && (static_cast<unsigned char>(valid[first]) & 0xC0) == 0x80) ++first;
  icu::UnicodeString head = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(first)));
  // The mapped head may grow, as "ß" becomes "SS", so it is joined rather than overwritten.
  return to_utf8(head.toUpper(icu::Locale::getRoot())) + valid.substr(first);
}

}  // namespace support
