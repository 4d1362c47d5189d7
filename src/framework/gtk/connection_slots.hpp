#pragma once
// Which of the HTTP client's requests may hold a connection: at most a few to
// one host, so that requests whose bodies are left unread can hold up only
// the next requests to that host, and those for a bounded time. The wait is
// ours rather than libsoup's, whose own wait for a connection neither a
// cancel nor a time-out ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace fw {

class ConnectionSlots {
 public:
  enum class Taken { Yes, TimedOut, Canceled };

  // At most `per_host` slots of one host and `total` slots of all hosts are held at once.
  ConnectionSlots(std::size_t per_host, std::size_t total) : per_host_(per_host), total_(total) {}

  // Waits up to `timeout` for a slot of `host`; a `canceled` that turns true
  // ends the wait once `wake` is called.
  Taken take(const std::string& host, std::chrono::steady_clock::duration timeout, const std::atomic<bool>& canceled);
  void give_back(const std::string& host);
  // Has every waiter look at its `canceled` again.
  void wake();

 private:
  const std::size_t per_host_;
  const std::size_t total_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, std::size_t, std::less<>> held_;  // no entry: none held
  std::size_t held_total_ = 0;
};

}  // namespace fw
