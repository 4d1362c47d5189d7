#pragma once
// The hand-over of crash records from earlier runs to the page.

#include <cstddef>
#include <filesystem>

#include "support/json.hpp"

namespace crash_log {

// Largest crash file that is read; a larger one is dropped unread.
inline constexpr std::size_t kMaxCrashFileBytes = 8 * 1024 * 1024;

// The records of the ".json" files of `folder` in byte order of their names,
// each as the JSON value it parses to. Every such file is deleted, also one
// that cannot be read or parsed (and is then left out). [] when the folder
// cannot be listed.
support::Json take_crash_records(const std::filesystem::path& folder);

// The same for the crash folder of this run; [] while `crash_log_dir` is unset.
support::Json crash_log_take();

}  // namespace crash_log
