/*
 * Runs a program found through PATH, either collecting its result or leaving it to a background
 * thread. The collecting path prepares pipes, arguments and environment, spawns the child, then
 * feeds its input and drains its outputs from a single poll loop, so that neither side blocks the
 * other on a full pipe. It reads the exit status last, after the pipes are closed. The unwaited
 * path lets a detached thread spawn and reap the child, and reports only whether it started.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

#include "support/unique_fd.hpp"

extern char** environ;

namespace support {
namespace {

using Fd = UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

std::optional<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec is set atomically, so a child that another thread starts at this moment does not
  // inherit the ends. The dup2 actions in run_child give the child copies without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool has_name(std::string_view entry, std::string_view name) {
  // The "=" must follow at once: "PATH" matches "PATH=/bin" but not "PATHS=/bin".
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// The inherited environment with the request's variables (and LC_ALL=C) in
// place of any inherited value of the same name.
std::vector<std::string> child_environment(const ChildRequest& request) {
  std::vector<std::pair<std::string, std::string>> set = request.environment;
  set.emplace_back("LC_ALL", "C");
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& kv) { return has_name(text, kv.first); });
    if (!replaced) out.emplace_back(text);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

// The result points into `texts`, which must stay alive and unchanged until the spawn is done. The
// closing null ends the array, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Reads what is there now (at most 4 MiB, so that a writer that never
// pauses cannot hold us here); false at end of file or on an error.
bool read_available(int fd, std::string& into, std::size_t limit) {
  char buffer[65536];
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Bytes past the limit are still read but dropped, so the child does not stall on a full
      // pipe. With a limit of 10 and 8 bytes held, a read of 5 keeps 2. The inner min keeps the
      // subtraction from wrapping.
      const std::size_t room = limit - std::min(limit, into.size());
      into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means empty for now, so the pipe stays open; a read of 0 is the end of file.
    return n < 0 && errno == EAGAIN;
  }
  return true;
}

// A SIGPIPE raised by our own write to a closed pipe must not end the
// program: it is blocked on this thread while the child runs and taken back
// afterwards when we caused it.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending belongs to someone else and must survive the destructor.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
  }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec no_wait{0, 0};
      // Takes our signal before the old mask returns, since unblocking it first would deliver it.
      // The zero time-out makes this return at once when nothing is pending.
      while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  void note_broken_pipe() { raised_ = true; }

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool raised_ = false;
};

// The descriptor polls as readable once the process has ended, which lets run_child notice the
// exit alongside the pipes.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Starts the program found in PATH with no signal blocked and SIGPIPE at its
// default, whatever the calling thread has set.
bool spawn(pid_t& pid, const std::string& program, const posix_spawn_file_actions_t& actions, char* const* argv,
           char* const* envp) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The mask and the default set above take effect only with these two flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, envp);
  posix_spawnattr_destroy(&attributes);
  return spawned == 0;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<ChildOutcome, ChildFailure> run_child(const ChildRequest& request) {
  // A NUL would cut the name short at c_str() and start a different program.
  if (request.program.empty() || request.program.find('\0') != std::string::npos) {
    return std::unexpected(ChildFailure::not_started);
  }
  auto in = make_pipe();
  auto err = make_pipe();
  std::optional<Pipe> out;
  if (request.keep_output) out = make_pipe();
  if (!in || !err || (request.keep_output && !out)) return std::unexpected(ChildFailure::not_started);

  std::vector<std::string> argv_texts{request.program};
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> env_texts = child_environment(request);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
  if (out) {
    posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  // Whatever another thread opens without O_CLOEXEC still stays with us.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  pid_t pid = -1;
  const bool spawned = spawn(pid, request.program, actions, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return std::unexpected(ChildFailure::not_started);

  // The child's ends must be closed here. While we held a write end, its reader would never see
  // end of file, and while we held the input's read end, a write would not fail after the child
  // closed its own.
  in->read.reset();
  err->write.reset();
  if (out) out->write.reset();
  Fd input = std::move(in->write);
  Fd errors = std::move(err->read);
  Fd output = out ? std::move(out->read) : Fd();
  set_non_blocking(input.get());
  set_non_blocking(errors.get());
  if (output.is_open()) set_non_blocking(output.get());
  // The child has not been waited for yet, so its pid cannot have been reused.
  Fd exit_signal(open_pidfd(pid));

  ChildOutcome outcome;
  SigpipeGuard sigpipe;
  std::size_t written = 0;
  if (request.input.empty()) {
    // Closing the pipe gives the child an immediate end of file on its standard input.
    input.reset();
    outcome.input_complete = true;
  }
  // Fixed once, so wake-ups and interrupted polls do not extend the limit.
  const auto deadline = request.time_limit ? std::optional(std::chrono::steady_clock::now() + *request.time_limit)
                                           : std::nullopt;
  bool child_ended = false;
  while (!child_ended && (input.is_open() || errors.is_open() || output.is_open())) {
    pollfd fds[4];
    nfds_t count = 0;
    auto watch = [&](const Fd& fd, short events) {
      // Closed descriptors are left out, so positions in `fds` vary and the results below are
      // matched by descriptor.
      if (fd.is_open()) fds[count++] = pollfd{fd.get(), events, 0};
    };
    watch(input, POLLOUT);
    watch(errors, POLLIN);
    watch(output, POLLIN);
    watch(exit_signal, POLLIN);

    int wait_ms = -1;
    if (deadline) {
      // Rounded up: 0.4 ms left becomes a wait of 1 ms, where 0 would make poll spin until the
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        outcome.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    const int ready = ::poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ::kill(pid, SIGKILL);
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (fd == input.get()) {
        // A write may take only part: of 100000 bytes a pipe might accept 65536, and the next
        // round offers the remaining 34464.
        const std::size_t chunk = std::min<std::size_t>(request.input.size() - written, INT_MAX);
        const ssize_t n = ::write(fd, request.input.data() + written, chunk);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
          if (written == request.input.size()) {
            outcome.input_complete = true;
            input.reset();
          }
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          // The child stopped reading. That does not end the run: `input_complete` stays false and
          // the outputs are still collected.
          if (n < 0 && errno == EPIPE) sigpipe.note_broken_pipe();
          input.reset();
        }
      } else if (fd == errors.get()) {
        // A finished pipe is closed, or poll would keep reporting its hang-up without waiting.
        if (!read_available(fd, outcome.error_output, request.error_limit)) errors.reset();
      } else if (fd == output.get()) {
        if (!read_available(fd, outcome.output, request.output_limit)) output.reset();
      } else if (fd == exit_signal.get()) {
        // Only sets the flag, so the other descriptors of this round are still served.
        child_ended = true;
      }
    }
  }
  input.reset();
  // The child has ended: take what it left in the pipes, but do not wait for
  // an end of file that a descendant holding the pipe could delay forever.
  if (child_ended) {
    if (errors.is_open()) read_available(errors.get(), outcome.error_output, request.error_limit);
    if (output.is_open()) read_available(output.get(), outcome.output, request.output_limit);
  }
  errors.reset();
  output.reset();

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // This can fail when the process ignores SIGCHLD, because the kernel then discards the status
  // itself.
  if (waited != pid) return std::unexpected(ChildFailure::wait_failed);
  outcome.exited = WIFEXITED(status);
  // A child ended by a signal, such as our SIGKILL, has no exit code and gets -1.
  outcome.exit_code = outcome.exited ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::expected<void, ChildFailure> start_unwaited_child(const std::string& program,
                                                       const std::vector<std::string>& arguments) {
  if (program.empty() || program.find('\0') != std::string::npos) return std::unexpected(ChildFailure::not_started);
  // The reaper thread starts the child itself, so that a thread that cannot
  // be made means a child that was never started rather than one nobody reaps.
  std::promise<bool> started;
  // Taken before the promise moves into the thread.
  std::future<bool> outcome = started.get_future();
  try {
    // The thread may outlive this call, so it owns copies of the program and arguments.
    std::thread([program, arguments, started = std::move(started)]() mutable {
      std::vector<std::string> argv_texts{program};
      argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv = pointers(argv_texts);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
      pid_t pid = -1;
      // Unlike run_child, this passes the environment on unchanged, and the child shares our
      // standard streams.
      const bool spawned = spawn(pid, program, actions, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      // Reported before reaping, so the caller waits for the start and not for the child's end.
      started.set_value(spawned);
      if (spawned) reap(pid);
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(ChildFailure::not_started);
  }
  if (!outcome.get()) return std::unexpected(ChildFailure::not_started);
  return {};
}

}  // namespace support
