#pragma once
// Process start-up and end.

namespace fw {

// Before anything else, on the thread that runs `main`: that thread is the
// main thread from here on (so a fault before the event loop names it), a
// broken pipe fails the write instead of ending the process, a closed
// standard descriptor is reopened on "/dev/null" so that no file the program
// opens later can take its number, and the signals that ask the program to
// end are routed to its event loop (end_signals.hpp).
void prepare_process() noexcept;

// Flushes the standard streams and ends the process at once, so that static
// destructors never race threads that are still running.
[[noreturn]] void exit_process(int code) noexcept;

// Flushes the standard streams and replaces the process with a fresh start of
// the same executable, with the same environment and no arguments. Ends the
// process with status 1 when that fails.
[[noreturn]] void restart_process() noexcept;

}  // namespace fw
