#include "framework/core/end_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace fw {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Set once, before the handler is installed.
int g_read_end = -1;
int g_write_end = -1;
pid_t g_routing_process = 0;

// Async-signal-safe: getpid, write, and in a child signal and raise.
void note_end_signal(int number) {
  const int saved = errno;
  if (::getpid() == g_routing_process) {
    const char byte = 0;
    // A full pipe already tells the loop to end.
    [[maybe_unused]] const ssize_t written = ::write(g_write_end, &byte, 1);
  } else {
    // A child that a library forked and that has not yet run its own program
    // takes the signal's usual action instead of ending this process.
    ::signal(number, SIG_DFL);
    ::raise(number);
  }
  errno = saved;
}

}  // namespace

void route_end_signals() noexcept {
  if (g_read_end != -1) return;
  int ends[2];
  // Without a pipe the signals keep their usual action.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_read_end = ends[0];
  g_write_end = ends[1];
  g_routing_process = ::getpid();
  struct sigaction action {};
  action.sa_handler = note_end_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kEndSignals) {
    struct sigaction inherited {};
    if (::sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(number, &action, nullptr);
  }
}

int end_signal_fd() noexcept { return g_read_end; }

bool take_end_signals() noexcept {
  if (g_read_end == -1) return false;
  bool arrived = false;
  char bytes[64];
  for (;;) {
    const ssize_t n = ::read(g_read_end, bytes, sizeof bytes);
    if (n > 0) {
      arrived = true;
    } else if (n == 0 || errno != EINTR) {
      return arrived;
    }
  }
}

}  // namespace fw
