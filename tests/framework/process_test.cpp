#include "framework/core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "framework/core/end_signals.hpp"

namespace {

TEST(Process, ClosedStandardDescriptorsAreReopenedAndBrokenPipesFailWrites) {
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(2);
        fw::prepare_process();
        bool reopened = ::fcntl(0, F_GETFD) != -1 && ::fcntl(2, F_GETFD) != -1;
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) ::_exit(3);
        ::close(pipe_fds[0]);
        bool write_failed = ::write(pipe_fds[1], "x", 1) == -1 && errno == EPIPE;
        ::_exit(reopened && write_failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

bool check(bool holds, const char* what) {
  if (!holds) std::fprintf(stderr, "not so: %s\n", what);
  return holds;
}

// Each signal is noted on the pipe instead of ending the process; one ignored
// at the start (nohup) stays ignored; a child forked from the process, before
// it runs a program of its own, ends by the signal and notes nothing.
[[noreturn]] void route_and_send_end_signals() {
  ::signal(SIGHUP, SIG_IGN);
  fw::prepare_process();
  bool all = check(fw::end_signal_fd() > 2, "the pipe is past the standard descriptors");
  for (int number : {SIGTERM, SIGINT}) {
    ::kill(::getpid(), number);
    pollfd ready{fw::end_signal_fd(), POLLIN, 0};
    all &= check(::poll(&ready, 1, 30000) == 1 && fw::take_end_signals(), "the signal was noted");
    all &= check(!fw::take_end_signals(), "the pipe was emptied");
  }
  struct sigaction hangup {};
  ::sigaction(SIGHUP, nullptr, &hangup);
  all &= check(hangup.sa_handler == SIG_IGN, "SIGHUP stays ignored");
  const pid_t child = ::fork();
  if (child == 0) {
    ::kill(::getpid(), SIGTERM);
    ::_exit(0);
  }
  int status = 0;
  all &= check(::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM,
               "the forked child ended by SIGTERM");
  all &= check(!fw::take_end_signals(), "the child's signal was not noted");
  ::_exit(all ? 0 : 1);
}

// In a child of the test, as the signals are routed once per process.
TEST(Process, EndSignalsAreNotedOnThePipeInsteadOfEndingTheProcess) {
  EXPECT_EXIT(route_and_send_end_signals(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
