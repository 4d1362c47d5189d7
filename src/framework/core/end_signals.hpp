#pragma once
// SIGTERM, SIGINT and SIGHUP (a shutdown, a logout, Ctrl+C in a terminal)
// end the program as closing its last window does: the event loop ends, every
// service's end runs, and the process exits with status 0. Their handler only
// writes a byte to a pipe, which the backend's loop watches.

namespace fw {

// Installs the handler for the three signals; once per process, by
// prepare_process. A signal the program was started to ignore (nohup, a
// background job of a script) stays ignored. The handlers go with an exec, so
// a child's program starts with each signal's usual action.
void route_end_signals() noexcept;

// The pipe's end that turns readable when one of these signals arrives, or
// -1 when they are not routed (a test that runs the application itself).
int end_signal_fd() noexcept;

// Empties the pipe without waiting; true when a signal had arrived.
bool take_end_signals() noexcept;

}  // namespace fw
