#pragma once
// A child process spoken to in JSON lines: commands go to its standard
// input, one JSON value per line comes back on its standard output.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/unique_fd.hpp"

extern char** environ;

namespace testing_support {

class JsonLinesProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // `argv[0]` is looked up in PATH.
  explicit JsonLinesProcess(std::vector<std::string> argv) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    support::UniqueFd child_in(in[0]);
    support::UniqueFd child_out(out[1]);
    input_ = support::UniqueFd(in[1]);
    output_ = support::UniqueFd(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    ::signal(SIGPIPE, SIG_IGN);
  }

  JsonLinesProcess(const JsonLinesProcess&) = delete;
  JsonLinesProcess& operator=(const JsonLinesProcess&) = delete;

  // End of input ends the child; one that has not ended after 10 s is killed.
  ~JsonLinesProcess() {
    input_.reset();
    const auto limit = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > limit) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(20000);
    }
  }

  // Ends the child at once with SIGKILL: it closes nothing and finishes
  // nothing. What it wrote before stays readable through wait_for().
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  void send(const nlohmann::json& value) {
    const std::string line = value.dump() + "\n";
    if (::write(input_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("the child stopped reading");
    }
  }

  // The first line (read before or arriving within `limit`) that `match`
  // accepts; every line read stays in lines().
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t checked = 0;
    for (;;) {
      for (; checked < lines_.size(); ++checked) {
        if (match(lines_[checked])) return lines_[checked];
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !read_lines(left)) return std::nullopt;
    }
  }

  const std::vector<nlohmann::json>& lines() const { return lines_; }

 protected:
  std::vector<nlohmann::json> lines_;

 private:
  // Reads what arrives within `limit`; false when the child has ended.
  bool read_lines(std::chrono::milliseconds limit) {
    pollfd fd{output_.get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(limit.count()));
    if (ready <= 0) return ready == 0;
    char buffer[4096];
    const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      lines_.push_back(nlohmann::json::parse(pending_.substr(0, end)));
      pending_.erase(0, end + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  support::UniqueFd input_;
  support::UniqueFd output_;
  std::string pending_;
};

}  // namespace testing_support
