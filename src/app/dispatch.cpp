#include "app/dispatch.hpp"

#include "app/binding.hpp"
#include "app/command_table.hpp"
#include "framework/core/runtime.hpp"

namespace app {

void spawn_command_task(fw::NativeCall call, CommandStart start) {
  fw::Runtime::shared().spawn([call = std::move(call), start]() mutable { start(call); });
}

std::string state_not_managed(std::string_view command) {
  return "state not managed for command " + std::string(command);
}

bool dispatch_entry(const CommandEntry* entry, fw::NativeCall call) {
  if (entry == nullptr) return false;
  if (entry->runs == Runs::Inline) {
    entry->start(call);
  } else {
    spawn_command_task(std::move(call), entry->start);
  }
  return true;
}

bool dispatch_command(fw::NativeCall call) {
  const CommandEntry* entry = kCommands.find(call.command);
  return dispatch_entry(entry, std::move(call));
}

bool invoke_handler(fw::NativeCall call) { return dispatch_command(std::move(call)); }

bool reads_args_text(std::string_view command) {
  const CommandEntry* entry = kCommands.find(command);
  return entry != nullptr && entry->reads_args_text;
}

}  // namespace app
