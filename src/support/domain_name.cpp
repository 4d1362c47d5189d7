/*
 * Turns a UTF-8 host name into its ASCII form with ICU's UTS #46 mapper, which is opened on first
 * use and shared by later calls.
 */
#include "support/domain_name.hpp"

#include <unicode/uidna.h>

#include <cstdint>

namespace support {
namespace {

// Errors that the URL standard does not count: it checks neither DNS
// lengths nor hyphens.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The mapper is immutable once made and may be shared between threads.
const UIDNA* mapper() {
  // A failed open is remembered as null, so every later conversion then returns nothing.
  static const UIDNA* made = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return made;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view utf8) {
  const UIDNA* idna = mapper();
  if (idna == nullptr || utf8.size() > 0x7FFFFFFF) return std::nullopt;
  // A first guess at the room needed: a 10-byte name gets 104 bytes.
  std::string out(utf8.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, utf8.data(), static_cast<int32_t>(utf8.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the full length it needs, so the second attempt runs with a buffer
    // of exactly that size.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // Empty labels are among the ignored errors, so an empty result has to be refused by its
    // length.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || length <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace support
