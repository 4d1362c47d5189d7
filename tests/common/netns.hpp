#pragma once
// Two network namespaces made for one test and joined by a veth pair: the
// near one, which the test's thread enters (every thread it starts later
// inherits it), and the far one, where an independent peer runs. Multicast
// DNS and sweeps in tests never touch the machine's own interfaces.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/unique_fd.hpp"

namespace testing_support {

inline bool running_as_root() { return ::geteuid() == 0; }

inline constexpr const char* kNeedsRoot = "needs root to make network namespaces for multicast DNS and sweeps";

class NetnsPair {
 public:
  // Addresses with their prefix length, such as "10.77.0.1/24".
  struct Layout {
    std::vector<std::string> near;
    std::vector<std::string> far;
  };

  // Makes both namespaces and enters the near one; the error says which step failed.
  static std::expected<std::unique_ptr<NetnsPair>, std::string> create(const Layout& layout) {
    static std::atomic<int> count{0};
    const std::string tag = std::to_string(::getpid()) + "x" + std::to_string(count++);
    std::unique_ptr<NetnsPair> pair(new NetnsPair("orl-" + tag + "-near", "orl-" + tag + "-far"));
    const std::string near_link = "on" + tag;
    const std::string far_link = "of" + tag;
    std::vector<std::vector<std::string>> steps{
        {"netns", "add", pair->near_},
        {"netns", "add", pair->far_},
        {"link", "add", near_link, "netns", pair->near_, "type", "veth", "peer", "name", far_link, "netns", pair->far_},
        {"-n", pair->near_, "link", "set", "lo", "up"},
        {"-n", pair->far_, "link", "set", "lo", "up"},
    };
    for (const auto& address : layout.near)
      steps.push_back({"-n", pair->near_, "addr", "add", address, "dev", near_link});
    for (const auto& address : layout.far) steps.push_back({"-n", pair->far_, "addr", "add", address, "dev", far_link});
    steps.push_back({"-n", pair->near_, "link", "set", near_link, "up"});
    steps.push_back({"-n", pair->far_, "link", "set", far_link, "up"});
    for (const auto& step : steps) {
      if (auto failure = ip(step)) return std::unexpected(*failure);
    }

    pair->home_ = support::UniqueFd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    support::UniqueFd near(::open(("/run/netns/" + pair->near_).c_str(), O_RDONLY | O_CLOEXEC));
    if (!pair->home_.is_open() || !near.is_open() || ::setns(near.get(), CLONE_NEWNET) != 0) {
      return std::unexpected("cannot enter the namespace " + pair->near_);
    }
    pair->entered_ = true;
    return pair;
  }

  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;
  ~NetnsPair() {
    if (entered_) ::setns(home_.get(), CLONE_NEWNET);
    ip({"netns", "del", near_});
    ip({"netns", "del", far_});
  }

  const std::string& near() const { return near_; }
  const std::string& far() const { return far_; }

  // Moves the calling thread (and the threads it starts later) into the far
  // namespace for the rest of its life; for a thread made to play the peer.
  bool enter_far() const {
    support::UniqueFd far(::open(("/run/netns/" + far_).c_str(), O_RDONLY | O_CLOEXEC));
    return far.is_open() && ::setns(far.get(), CLONE_NEWNET) == 0;
  }

 private:
  NetnsPair(std::string near, std::string far) : near_(std::move(near)), far_(std::move(far)) {}

  // Nothing when the step worked, else what went wrong.
  static std::optional<std::string> ip(std::vector<std::string> arguments) {
    support::ChildRequest request;
    request.program = "ip";
    request.arguments = arguments;
    request.time_limit = std::chrono::seconds(20);
    auto outcome = support::run_child(request);
    if (outcome && outcome->exited && outcome->exit_code == 0) return std::nullopt;
    std::string command = "ip";
    for (const auto& argument : arguments) command += " " + argument;
    return command + " failed" + (outcome ? ": " + outcome->error_output : std::string());
  }

  std::string near_;
  std::string far_;
  support::UniqueFd home_;
  bool entered_ = false;
};

}  // namespace testing_support
