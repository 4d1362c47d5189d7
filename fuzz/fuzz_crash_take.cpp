// The hand-over of crash records: any file content is handed over as the
// JSON value it parses to (valid UTF-8 only) or left out, and the file is
// gone afterwards either way.
#include <filesystem>
#include <fstream>
#include <string>

#include "crash_log/crash_take.hpp"
#include "fuzz_check.hpp"
#include "support/unicode.hpp"
#include "temp_folder.hpp"

namespace {

// Removed at a normal end; the fuzzer may end the process without running
// exit handlers, so scripts/fuzz points $TMPDIR at a folder it removes.
const std::filesystem::path& folder() {
  static const testing_support::TempFolder made("orlenta-fuzz");
  return made.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::filesystem::path file = folder() / "crash-1700000000000.json";
  std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));

  const support::Json records = crash_log::take_crash_records(folder());
  fuzz::check(!std::filesystem::exists(file), "a taken file is deleted");
  fuzz::check(records.is_array() && records.size() <= 1, "one file gives at most one record");

  auto parsed = support::parse_json(text);
  const bool expected = parsed && support::is_valid_utf8(text);
  fuzz::check(records.size() == (expected ? 1u : 0u), "a record is handed over exactly when it reads");
  if (expected) fuzz::check(records[0] == *parsed, "the record is the file's value");
  return 0;
}
