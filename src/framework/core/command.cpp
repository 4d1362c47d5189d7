#include "framework/core/command.hpp"

#include <chrono>

#include "framework/core/ordered_jobs.hpp"
#include "framework/core/runtime.hpp"

namespace fw {
namespace {

void spawn_task(NativeCall call, CommandStart start) {
  Runtime::shared().spawn([call = std::move(call), start]() mutable { start(call); });
}

void queue_in_lane(NativeCall call, CommandStart start) {
  // One thread, so the queued calls wait without holding one each; never
  // destroyed, as the runtime's pools are not: its jobs may outlive main.
  static auto* lane = new ThreadPool("command-lane", 1, std::chrono::seconds(10));
  lane->submit([call = std::move(call), start]() mutable { start(call); });
}

// A call on a resource queues behind the earlier calls on the same resource
// of the same window.
void queue_in_order(NativeCall call, CommandStart start, std::uint64_t resource) {
  static auto* jobs = new OrderedJobs(Runtime::shared().workers());
  OrderedJobs::Key key{call.webview.label(), resource};
  jobs->submit(std::move(key), [call = std::move(call), start]() mutable { start(call); });
}

}  // namespace

bool run_command(const CommandEntry* entry, NativeCall call) {
  if (entry == nullptr) return false;
  switch (entry->runs) {
    case Runs::Inline: entry->start(call); break;
    case Runs::Task: spawn_task(std::move(call), entry->start); break;
    case Runs::Lane: queue_in_lane(std::move(call), entry->start); break;
    case Runs::InOrder:
      if (auto resource = entry->resource_of(call)) {
        queue_in_order(std::move(call), entry->start, *resource);
      } else {
        spawn_task(std::move(call), entry->start);
      }
      break;
  }
  return true;
}

std::string state_not_managed(std::string_view command) {
  return "state not managed for command " + std::string(command);
}

}  // namespace fw
