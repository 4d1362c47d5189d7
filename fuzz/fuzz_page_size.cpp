// What `lpoptions -p <queue> -l` prints, and page-size names: the default
// page size is a starred word of the text, the width is one of the three
// receipt widths, and the width does not depend on letter case.
#include <string>

#include "fuzz_check.hpp"
#include "support/unicode.hpp"
#include "system_printing/print_queues.hpp"

namespace {

void check_width(std::string_view name) {
  const auto width = system_printing::paper_width_mm(name);
  fuzz::check(!width || *width == 58 || *width == 80 || *width == 112, "a receipt width");
  fuzz::check(system_printing::paper_width_mm(fuzz::ascii_upper(name)) == width, "letter case does not matter");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view raw = fuzz::as_text(data, size);
  check_width(raw);

  const std::string text = support::repair_utf8(raw);
  if (const auto name = system_printing::parse_default_page_size(text)) {
    fuzz::check(!support::contains_white_space(*name), "a page size is one word");
    fuzz::check(text.find("*" + *name) != std::string::npos, "the starred word of the text");
    check_width(*name);
  }
  return 0;
}
