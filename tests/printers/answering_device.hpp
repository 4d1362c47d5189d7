#pragma once
// The device side of a pty that answers ESC/POS real-time status requests
// (DLE EOT n) from a table, as a serial receipt printer would, and records
// what it was sent.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "serial_ports/pty_pair.hpp"

namespace testing_support {

class AnsweringDevice {
 public:
  // `table` maps n to the answer byte; a request whose n is not there gets none.
  AnsweringDevice(const serial_ports::testing::PtyPair& pty, std::map<std::uint8_t, std::uint8_t> table)
      : thread_([this, &pty, table] {
          std::vector<std::uint8_t> pending;
          while (!stop_) {
            pollfd entry{pty.controller(), POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0 || (entry.revents & POLLIN) == 0) continue;
            std::uint8_t buffer[64];
            const ssize_t n = ::read(pty.controller(), buffer, sizeof buffer);
            if (n <= 0) continue;
            received_.insert(received_.end(), buffer, buffer + n);
            pending.insert(pending.end(), buffer, buffer + n);
            while (pending.size() >= 3) {
              const auto found = table.find(pending[2]);
              if (pending[0] == 0x10 && pending[1] == 0x04 && found != table.end()) pty.write({found->second});
              pending.erase(pending.begin(), pending.begin() + 3);
            }
          }
        }) {}
  AnsweringDevice(const AnsweringDevice&) = delete;
  AnsweringDevice& operator=(const AnsweringDevice&) = delete;
  ~AnsweringDevice() { stop(); }

  // What the device was sent, once it has stopped.
  const std::vector<std::uint8_t>& stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::uint8_t> received_;
  std::thread thread_;
};

}  // namespace testing_support
