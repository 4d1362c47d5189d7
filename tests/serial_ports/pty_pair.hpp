#pragma once
// A pseudo-terminal pair for serial tests: the code under test opens the
// terminal side by path, the test holds the other side and reads or writes
// what a device on the line would.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace serial_ports::testing {

class PtyPair {
 public:
  PtyPair() {
    controller_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(controller_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    path_ = name;
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  ~PtyPair() { close_controller(); }

  // The terminal side, as a serial port's path.
  const std::string& path() const { return path_; }
  int controller() const { return controller_; }

  void close_controller() {
    if (controller_ >= 0) ::close(controller_);
    controller_ = -1;
  }

  // Everything that arrives until the line stays quiet for `quiet`.
  std::vector<std::uint8_t> read_available(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) const {
    std::vector<std::uint8_t> bytes;
    for (;;) {
      pollfd entry{controller_, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(quiet.count())) <= 0 || (entry.revents & POLLIN) == 0) return bytes;
      std::uint8_t buffer[4096];
      const ssize_t got = ::read(controller_, buffer, sizeof buffer);
      if (got <= 0) return bytes;
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
  }

  void write(const std::vector<std::uint8_t>& bytes) const {
    if (::write(controller_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("pseudo-terminal write failed");
    }
  }

 private:
  int controller_ = -1;
  std::string path_;
};

}  // namespace serial_ports::testing
