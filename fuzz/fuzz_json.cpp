// parse_json: never throws, refuses nesting beyond the limit, builds the
// value the library's own parser builds (the last of a repeated key kept),
// and what it accepts writes out compactly to a text that reads back, with
// no key noted as repeated, to an equal value and the same text again.
// dump_compact writes what the library's own dump writes, for parsed values
// and for the raw input as a string (which may be invalid UTF-8). Unless it
// refuses the nesting, the program's reader accepts what the library's parser
// accepts, with the same value; but the library's parser takes a NUL byte
// between tokens for the end of the text and ignores what follows, where the
// reader refuses any text that holds a NUL byte (one inside a string is an
// unescaped control character to both).
#include <cstddef>
#include <string>

#include "fuzz_check.hpp"
#include "support/json.hpp"

namespace {

std::size_t depth_of(const support::Json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

std::string library_dump(const support::Json& value) {
  return value.dump(-1, ' ', false, support::Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const support::Json raw = std::string(text);
  fuzz::check(support::dump_compact(raw) == library_dump(raw), "a raw string writes as the library writes it");
  auto parsed = support::parse_json(text);
  if (text.find('\0') != std::string_view::npos) {
    fuzz::check(!parsed, "a text with a NUL byte is refused");
  } else if (parsed || parsed.error() != "nesting too deep") {
    const support::Json library = support::Json::parse(text, nullptr, false);
    fuzz::check(parsed.has_value() == !library.is_discarded(), "the reader accepts what the library accepts");
    if (parsed) {
      fuzz::check(parsed->type() == library.type() && library_dump(*parsed) == library_dump(library),
                  "the reader reads what the library reads");
    }
  }
  if (!parsed) {
    fuzz::check(!parsed.error().empty(), "a refusal says why");
    return 0;
  }
  fuzz::check(depth_of(*parsed) <= support::kJsonNestingLimit, "nesting stays within the limit");
  // A smaller limit that the value exceeds is enforced too.
  const std::size_t depth = depth_of(*parsed);
  if (depth > 0) fuzz::check(!support::parse_json(text, depth - 1), "the limit is the deepest accepted nesting");

  fuzz::check(support::Json::parse(text.begin(), text.end()) == *parsed, "the library's parser builds the same value");

  const std::string compact = support::dump_compact(*parsed);
  fuzz::check(compact == library_dump(*parsed), "a parsed value writes as the library writes it");
  auto again = support::parse_json_noting_repeats(compact);
  fuzz::check(again.has_value(), "compact text reads back");
  fuzz::check(again->repeated.empty(), "compact text repeats no key");
  fuzz::check(again->value == *parsed, "compact text reads back to an equal value");
  fuzz::check(support::dump_compact(again->value) == compact, "compact text is stable");
  return 0;
}
