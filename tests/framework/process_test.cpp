#include "framework/core/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
