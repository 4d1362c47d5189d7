#include "framework/core/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "framework/core/fault.hpp"

namespace fw {

void prepare_process() noexcept {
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
  install_terminate_handler();
}

void exit_process(int code) noexcept {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace fw
