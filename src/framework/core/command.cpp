#include "framework/core/command.hpp"

#include <chrono>

#include "framework/core/runtime.hpp"

namespace fw {
namespace {

void queue_in_lane(NativeCall call, CommandStart start) {
  // One thread, so the queued calls wait without holding one each; never
  // destroyed, as the runtime's pools are not: its jobs may outlive main.
  static auto* lane = new ThreadPool("command-lane", 1, std::chrono::seconds(10));
  lane->submit([call = std::move(call), start]() mutable { start(call); });
}

}  // namespace

bool run_command(const CommandEntry* entry, NativeCall call) {
  if (entry == nullptr) return false;
  switch (entry->runs) {
    case Runs::Inline: entry->start(call); break;
    case Runs::Task:
      Runtime::shared().spawn([call = std::move(call), start = entry->start]() mutable { start(call); });
      break;
    case Runs::Lane: queue_in_lane(std::move(call), entry->start); break;
  }
  return true;
}

std::string state_not_managed(std::string_view command) {
  return "state not managed for command " + std::string(command);
}

}  // namespace fw
