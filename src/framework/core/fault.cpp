/*
 * Ends the process after reporting a fault. Messages, caught exceptions and std::terminate all
 * lead to raise_fault(FaultReport), which runs the installed handler, or the default one that
 * writes to stderr, and then aborts. A flag per thread detects a fault inside a handler, and a
 * gate holds back other faulting threads.
 */
#include "framework/core/fault.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "framework/core/thread.hpp"

namespace fw {
namespace {

std::mutex g_handler_mutex;
FaultHandler g_handler;  // empty: the default handler

// Faults are handled one at a time: a second faulting thread waits here until
// the first has ended the process, so two reports never interleave.
std::mutex g_fault_gate;
thread_local bool t_in_fault = false;

// A write may take only part of the text: if 4 of 10 bytes go out, the next round sends the other
// 6. An interrupted write is repeated; any other error drops the rest.
void write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string position_text(const SourcePosition& p) {
  return p.file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}

[[noreturn]] void end_process_after_fault() noexcept {
  // abort does not flush stdio buffers, so pending output would be lost without this.
  std::fflush(nullptr);
  std::abort();
}

}  // namespace

SourcePosition SourcePosition::from(const std::source_location& where) {
  return SourcePosition{where.file_name(), where.line(), where.column()};
}

// Leaves the default in force until a handler is set again. The result can be called even when
// none was installed, so a new handler can wrap it.
FaultHandler take_fault_handler() {
  std::lock_guard lock(g_handler_mutex);
  FaultHandler taken = g_handler ? std::move(g_handler) : FaultHandler(&default_fault_handler);
  g_handler = nullptr;
  return taken;
}

void set_fault_handler(FaultHandler handler) {
  std::lock_guard lock(g_handler_mutex);
  g_handler = std::move(handler);
}

void default_fault_handler(const FaultReport& report) {
  std::string text = "thread '" + fault_thread_name() + "' panicked at " +
                     position_text(report.position) + ":\n" +
                     (report.message ? *report.message : std::string("Box<dyn Any>")) + "\n";
  write_all(STDERR_FILENO, text);
}

void raise_fault(FaultReport report) {
  // Tested before the gate is locked: this thread already holds it, and locking it again would
  // hang instead of reporting.
  if (t_in_fault) {
    // A fault inside a fault handler: report it plainly and end at once.
    write_all(STDERR_FILENO, "fault while handling a fault: ");
    write_all(STDERR_FILENO, report.message.value_or("non-text payload"));
    write_all(STDERR_FILENO, "\n");
    end_process_after_fault();
  }
  t_in_fault = true;
  g_fault_gate.lock();  // never released: the process ends below
  FaultHandler handler;
  {
    // Copied under the lock but called after its release, so a handler may itself take or set the
    // handler.
    std::lock_guard lock(g_handler_mutex);
    handler = g_handler;
  }
  if (handler) {
    handler(report);
  } else {
    default_fault_handler(report);
  }
  end_process_after_fault();
}

void raise_fault(std::string message, std::source_location where) {
  raise_fault(FaultReport{std::move(message), SourcePosition::from(where)});
}

void raise_fault_from_current_exception(std::source_location where) {
  FaultReport report{std::nullopt, SourcePosition::from(where)};
  try {
    // Rethrowing is how the exception's type is found. It needs an exception in flight; with none,
    // `throw;` calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    report.message = e.what();
  } catch (...) {
    // Not a text payload.
  }
  raise_fault(std::move(report));
}

void install_terminate_handler() {
  std::set_terminate([] {
    // Does not return, so the next line runs only when there is no exception.
    if (std::current_exception()) raise_fault_from_current_exception();
    raise_fault("terminate called without an active exception");
  });
}

}  // namespace fw
