#include "app/dispatch.hpp"

#include "app/command_table.hpp"
#include "framework/core/runtime.hpp"

namespace app {

void spawn_command_task(fw::NativeCall call, CommandBody body) {
  fw::Runtime::shared().spawn([call = std::move(call), body]() mutable { body(call); });
}

bool dispatch_entry(const CommandEntry* entry, fw::NativeCall call) {
  if (entry == nullptr) return false;
  if (entry->runs == Runs::Inline) {
    entry->body(call);
  } else {
    spawn_command_task(std::move(call), entry->body);
  }
  return true;
}

bool dispatch_command(fw::NativeCall call) {
  const CommandEntry* entry = kCommands.find(call.command);
  return dispatch_entry(entry, std::move(call));
}

bool invoke_handler(fw::NativeCall call) { return dispatch_command(std::move(call)); }

}  // namespace app
