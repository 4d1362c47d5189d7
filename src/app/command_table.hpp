#pragma once
// The table of the program's commands, built at compile time in
// command_table.cpp: only that file instantiates the commands' bindings.

#include <cstddef>

#include "app/dispatch.hpp"

namespace app {

inline constexpr std::size_t kCommandCount = 31;
extern const CommandTable<kCommandCount> kCommands;

}  // namespace app
