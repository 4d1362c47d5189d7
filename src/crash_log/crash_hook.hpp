#pragma once
// The crash hook: on every fault, on any thread, it writes one crash record
// into the crash folder and then passes the fault on to the handler it replaced.

#include "framework/core/fault.hpp"

namespace crash_log {

// Takes the installed fault handler out and installs the crash hook in its
// place, keeping the taken handler. Called once, after `crash_log_dir` and
// `app_version` are set.
void install_crash_hook();

// Writes the crash file for `report` and cuts the folder to its ten greatest
// names. Does nothing while `crash_log_dir` is unset; failures are ignored.
void write_crash_log(const fw::FaultReport& report);

}  // namespace crash_log
