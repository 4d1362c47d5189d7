#pragma once
// Process-wide values of crash capture, set once during setup.

#include <filesystem>
#include <string>

#include "support/write_once.hpp"

namespace crash_log {

// The folder of crash files: the application data folder joined with "crash-logs".
inline support::WriteOnce<std::filesystem::path> crash_log_dir;
// The application's version text, written into every crash record.
inline support::WriteOnce<std::string> app_version;

}  // namespace crash_log
