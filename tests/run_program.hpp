/*
 * Builds the child's argument and environment arrays, connects it by three pipes and spawns it,
 * then serves the pipes from one poll loop before reaping it. Both outputs are read in the same
 * loop because reading one to its end first could block a child that fills the other. Failures to
 * create pipes, spawn or poll throw; a failing child is reported through wait_status.
 */
#pragma once
// Runs a program of the build as a child process for a test: feeds its
// standard input, collects standard output and standard error, waits for it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

extern char** environ;

namespace testing_support {

struct ProgramRun {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// `env` entries ("NAME=value") replace or add to the test's own environment.
inline ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                              std::string_view input = {}) {
  // A child that ends before reading all its input must not end the test.
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view current(*entry);
    const bool replaced = std::ranges::any_of(env, [&](const std::string& e) {
      const auto eq = e.find('=');
      // Names are compared up to the equals sign, so PATH=/x replaces PATH but leaves PATHEXT
      // alone.
      return current.substr(0, current.find('=')) == std::string_view(e).substr(0, eq);
    });
    if (!replaced) environment.emplace_back(current);
  }
  environment.insert(environment.end(), env.begin(), env.end());

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  // These pointers refer into the strings of environment, which must not change from here until
  // the spawn.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Close-on-exec keeps the parent's pipe ends out of the child. Otherwise it would hold the write
  // end of its own input and not see that input end.
  std::array<int, 2> in{}, out{}, err{};
  if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
      ::pipe2(err.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = 0;
  // The path is used as given, without a PATH search, and an error comes back as the result, not
  // in errno.
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(rc));

  ProgramRun run;
  int in_fd = in[1];
  if (input.empty()) {
    ::close(in_fd);
    // poll skips negative descriptors and clears their revents, so -1 marks a pipe as finished.
    in_fd = -1;
  }
  int out_fd = out[0];
  int err_fd = err[0];
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    std::array<pollfd, 3> fds{{{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    if (in_fd >= 0 && fds[0].revents != 0) {
      const ssize_t n = ::write(in_fd, input.data(), input.size());
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      // A write error, such as EPIPE from a child that closed its input, drops the remaining input
      // without failing the run.
      if (n < 0 || input.empty()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
    for (auto [fd, text, revents] : {std::tuple{&out_fd, &run.out, fds[1].revents},
                                     std::tuple{&err_fd, &run.err, fds[2].revents}}) {
      // A hang-up also sets revents; reading then drains what is left, and a result of 0 closes
      // the pipe.
      if (*fd < 0 || revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(*fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        text->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(*fd);
        *fd = -1;
      }
    }
  }
  while (::waitpid(pid, &run.wait_status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

}  // namespace testing_support
