// Print payloads: what decodes is never empty, never above the limit, and is
// exactly the Base64 of the trimmed text; the verdict does not depend on the
// label beyond the label's own words.
#include <string>

#include "fuzz_check.hpp"
#include "printers/print_payload.hpp"
#include "support/base64.hpp"
#include "support/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // A small limit, so that the fuzzer reaches it.
  constexpr std::size_t kLimit = 64;
  auto bytes = printers::decode_print_payload(text, kLimit, printers::kRawPayloadLabel);
  auto full = printers::decode_print_payload(text, printers::kPdfPayloadLimit, printers::kPdfPayloadLabel);
  if (!bytes) {
    fuzz::check(bytes.error().find(printers::kRawPayloadLabel) != std::string::npos,
                "a refusal names what was refused");
    if (full) fuzz::check(full->size() > kLimit, "only the size tells the two limits apart");
    return 0;
  }
  fuzz::check(!bytes->empty() && bytes->size() <= kLimit, "the payload is within its bounds");
  fuzz::check(support::base64_encode(*bytes) == support::trim_white_space(text), "the payload is the text's Base64");
  fuzz::check(full && *full == *bytes, "a larger limit takes the same bytes");
  return 0;
}
