#pragma once
// Commands of crash records and the hardware identifier.

#include "framework/core/call.hpp"

namespace app {

// Inline: the crash records of earlier runs, oldest first, as a JSON array;
// their files are deleted. Reads no argument and never fails.
void crash_log_take_command(fw::NativeCall& call);

// Task: the hardware identifier as text, or null. Reads no argument and
// never fails.
void machine_id_command(fw::NativeCall& call);

}  // namespace app
