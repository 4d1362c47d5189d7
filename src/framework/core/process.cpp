#include "framework/core/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "framework/core/end_signals.hpp"
#include "framework/core/fault.hpp"
#include "framework/core/thread.hpp"
#include "support/files.hpp"

namespace fw {
namespace {

// Only the output streams: flushing every stream would wait for the lock of
// standard input, which a thread reading it (the headless driver's) holds
// until its next line arrives.
void flush_standard_output() noexcept {
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

void prepare_process() noexcept {
  mark_main_thread();
  ::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free number, which is this one.
      int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened != -1 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
  // After the standard descriptors: the signals' pipe must not take their numbers.
  route_end_signals();
  install_terminate_handler();
}

void restart_process() noexcept {
  flush_standard_output();
  // The new process is named after the executable's path, as at a normal start.
  char name[4096] = "/proc/self/exe";
  const ssize_t length = ::readlink("/proc/self/exe", name, sizeof name - 1);
  if (length > 0) name[length] = '\0';
  char* argv[] = {name, nullptr};
  ::execv("/proc/self/exe", argv);
  std::fprintf(stderr, "failed to restart the program: %s\n", support::c_locale_error_text(errno).c_str());
  exit_process(1);
}

void exit_process(int code) noexcept {
  flush_standard_output();
  ::_exit(code);
}

}  // namespace fw
