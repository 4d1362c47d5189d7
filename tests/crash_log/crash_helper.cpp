// A program that starts as the program does and faults as its arguments say,
// with the crash hook installed exactly as setup installs it (but for
// "early", a fault before that):
//   crash_helper <how> <crash folder, or "-" to leave it unset> [<app version>]
// <how>: early, main, named, unnamed, payload, long, exact, two-threads,
// handler-faults

#include <latch>
#include <string>
#include <string_view>
#include <thread>

#include "crash_log/crash_hook.hpp"
#include "crash_log/crash_values.hpp"
#include "framework/core/fault.hpp"
#include "framework/core/process.hpp"
#include "framework/core/thread.hpp"

namespace {

[[noreturn]] void fault_on_main() { fw::raise_fault("boom on the main thread"); }

void join_spawned(fw::ThreadOptions options, std::move_only_function<void()> body) {
  auto thread = fw::spawn_thread(std::move(options), std::move(body));
  if (thread) thread->join();
}

// A 70,000-byte message whose two-byte "é" takes bytes 65535 and 65536.
std::string straddling_message() {
  std::string message(65535, 'a');
  message += "\xC3\xA9";
  message.append(70000 - message.size(), 'b');
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  fw::prepare_process();
  const std::string_view how = argv[1];
  if (how == "early") fw::raise_fault("boom before the event loop");
  if (std::string_view(argv[2]) != "-") crash_log::crash_log_dir.set(argv[2]);
  if (argc > 3) crash_log::app_version.set(argv[3]);
  if (how == "handler-faults") {
    // Stands in for the handler the hook keeps, so that the kept handler faults.
    fw::set_fault_handler([](const fw::FaultReport&) { fw::raise_fault("fault in the kept handler"); });
  }
  crash_log::install_crash_hook();

  if (how == "main" || how == "handler-faults") {
    fault_on_main();
  } else if (how == "named") {
    join_spawned({.name = "till-printer"}, [] { fw::raise_fault("boom on a named thread"); });
  } else if (how == "unnamed") {
    std::thread([] { fw::raise_fault("boom on an unnamed thread"); }).join();
  } else if (how == "payload") {
    join_spawned({}, [] { throw 42; });
  } else if (how == "long") {
    fw::raise_fault(straddling_message());
  } else if (how == "exact") {
    fw::raise_fault(std::string(65536, 'x'));
  } else if (how == "two-threads") {
    std::latch start(2);
    auto racer = [&start](const char* message) {
      return [&start, message] {
        start.arrive_and_wait();
        fw::raise_fault(message);
      };
    };
    std::thread first(racer("first racer"));
    std::thread second(racer("second racer"));
    first.join();
    second.join();
  }
  return 3;
}
