#include "crash_log/crash_take.hpp"

#include <unistd.h>

#include "crash_log/crash_folder.hpp"
#include "crash_log/crash_values.hpp"
#include "support/files.hpp"
#include "support/unicode.hpp"

namespace crash_log {

support::Json take_crash_records(const std::filesystem::path& folder) {
  support::Json records = support::Json::array();
  const auto names = sorted_entry_names(folder);
  if (!names) return records;
  for (const std::string& name : *names) {
    if (!has_json_extension(name)) continue;
    const std::filesystem::path path = folder / name;
    if (auto text = support::read_file_limited(path, kMaxCrashFileBytes); text && support::is_valid_utf8(*text)) {
      if (auto value = support::parse_json(*text)) records.push_back(std::move(*value));
    }
    // Deleted in every case, so a file that cannot be handed over does not
    // come back at every start.
    ::unlink(path.c_str());
  }
  return records;
}

support::Json crash_log_take() {
  const std::filesystem::path* folder = crash_log_dir.get();
  return folder != nullptr ? take_crash_records(*folder) : support::Json::array();
}

}  // namespace crash_log
