/*
 * Looks a call's name up in the command table and starts the matching entry where that entry says
 * it runs. The call is moved along by value, so the thread that runs `start` owns it. An unknown
 * name travels as a null entry, which dispatch_entry turns into false.
 */
#include "app/dispatch.hpp"

#include "app/binding.hpp"
#include "app/command_table.hpp"
#include "framework/core/runtime.hpp"

namespace app {

void spawn_command_task(fw::NativeCall call, CommandStart start) {
  fw::Runtime::shared().spawn([call = std::move(call), start]() mutable { start(call); });
}

void queue_store_command(fw::NativeCall call, CommandStart start) {
  // One thread, so the queued calls wait without holding one each; never
  // destroyed, as the runtime's pools are not: its jobs may outlive main.
  static auto* lane = new fw::ThreadPool("local-store", 1, std::chrono::seconds(10));
  lane->submit([call = std::move(call), start]() mutable { start(call); });
}

std::string state_not_managed(std::string_view command) {
  return "state not managed for command " + std::string(command);
}

bool dispatch_entry(const CommandEntry* entry, fw::NativeCall call) {
  if (entry == nullptr) return false;
  switch (entry->runs) {
    // `start` only borrows the call here, and dispatch_entry still owns it: a reference to it must
    // not outlive this function.
    case Runs::Inline: entry->start(call); break;
    case Runs::Task: spawn_command_task(std::move(call), entry->start); break;
    case Runs::StoreLane: queue_store_command(std::move(call), entry->start); break;
  }
  return true;
}

bool dispatch_command(fw::NativeCall call) {
  // The entry is found before the call is moved, because the look-up views the name inside it.
  const CommandEntry* entry = kCommands.find(call.command);
  return dispatch_entry(entry, std::move(call));
}

bool invoke_handler(fw::NativeCall call) { return dispatch_command(std::move(call)); }

bool reads_args_text(std::string_view command) {
  const CommandEntry* entry = kCommands.find(command);
  return entry != nullptr && entry->reads_args_text;
}

}  // namespace app
