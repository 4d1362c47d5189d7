#pragma once
// The table of the program's commands, built at compile time in
// command_table.cpp: only that file instantiates the commands' bindings.

#include "framework/core/call.hpp"
#include "framework/core/command.hpp"

namespace app {

extern const fw::CommandSet kCommands;

// Runs the command the call names; false when the name matches none (the
// call is then released unanswered).
bool dispatch_command(fw::NativeCall call);

}  // namespace app
