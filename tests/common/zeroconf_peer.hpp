#pragma once
// The independent multicast DNS peer (python-zeroconf, zeroconf_peer.py) run
// inside a namespace of the test: commands go in as JSON lines, events come
// back as JSON lines.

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

#include <nlohmann/json.hpp>

#include "support/unique_fd.hpp"

extern char** environ;

namespace testing_support {

class ZeroconfPeer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ZeroconfPeer(const std::string& netns) {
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
    std::vector<std::string> args{"ip", "netns", "exec", netns, ZEROCONF_PYTHON, ZEROCONF_PEER_SCRIPT};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start the zeroconf peer");
    ::signal(SIGPIPE, SIG_IGN);
  }

  ZeroconfPeer(const ZeroconfPeer&) = delete;
  ZeroconfPeer& operator=(const ZeroconfPeer&) = delete;

  // End of input ends the peer, which withdraws what it registered.
  ~ZeroconfPeer() {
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

  void send(const nlohmann::json& command) {
    const std::string line = command.dump() + "\n";
    if (::write(input_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("the zeroconf peer stopped reading");
    }
  }

  // The first event (seen before or arriving within `limit`) that `match`
  // accepts; every event read stays in events().
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t checked = 0;
    for (;;) {
      for (; checked < events_.size(); ++checked) {
        if (match(events_[checked])) return events_[checked];
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !read_events(left)) return std::nullopt;
    }
  }

  // Sends a command and waits for the event that acknowledges it.
  void command(const nlohmann::json& command, const std::string& acknowledgement) {
    send(command);
    const auto seen = wait_for([&](const nlohmann::json& e) { return e.value("event", "") == acknowledgement; },
                               std::chrono::seconds(20));
    if (!seen) throw std::runtime_error("the zeroconf peer did not answer " + command.dump());
    std::erase(events_, *seen);
  }

  const std::vector<nlohmann::json>& events() const { return events_; }

 private:
  // Reads what arrives within `limit`; false when the peer has ended.
  bool read_events(std::chrono::milliseconds limit) {
    pollfd fd{output_.get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(limit.count()));
    if (ready <= 0) return ready == 0;
    char buffer[4096];
    const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      events_.push_back(nlohmann::json::parse(pending_.substr(0, end)));
      pending_.erase(0, end + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  support::UniqueFd input_;
  support::UniqueFd output_;
  std::string pending_;
  std::vector<nlohmann::json> events_;
};

}  // namespace testing_support
