#pragma once
// Faults: the program's unrecoverable errors. Raising one runs the installed
// fault handler on the raising thread and then ends the whole process at once.
// An exception that escapes a command, job or thread is turned into a fault.

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace fw {

struct SourcePosition {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  static SourcePosition from(const std::source_location& where);
};

struct FaultReport {
  // The payload as text, or nothing when the payload is not a text.
  std::optional<std::string> message;
  SourcePosition position;
};

using FaultHandler = std::function<void(const FaultReport&)>;

// Takes the installed handler out (leaving the default handler installed) and
// returns it, so that a new handler can keep and call it.
FaultHandler take_fault_handler();
void set_fault_handler(FaultHandler handler);

// The default handler: "thread '<name>' panicked at <file>:<line>:<column>:"
// and the message on standard error.
void default_fault_handler(const FaultReport& report);

[[noreturn]] void raise_fault(std::string message,
                              std::source_location where = std::source_location::current());
[[noreturn]] void raise_fault(FaultReport report);

// Turns the exception being handled into a fault (used in catch blocks).
[[noreturn]] void raise_fault_from_current_exception(
    std::source_location where = std::source_location::current());

// Runs `body`; an exception escaping it becomes a fault.
template <class F>
void run_guarded(F&& body, std::source_location where = std::source_location::current()) {
  try {
    std::forward<F>(body)();
  } catch (...) {
    raise_fault_from_current_exception(where);
  }
}

// Routes exceptions that reach std::terminate to the fault mechanism.
void install_terminate_handler();

}  // namespace fw
