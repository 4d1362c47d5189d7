#include "framework/gtk/connection_slots.hpp"

namespace fw {

ConnectionSlots::Taken ConnectionSlots::take(const std::string& host, std::chrono::steady_clock::duration timeout,
                                             const std::atomic<bool>& canceled) {
  std::unique_lock lock(mutex_);
  auto free = [&] {
    if (held_total_ >= total_) return false;
    auto found = held_.find(host);
    return found == held_.end() || found->second < per_host_;
  };
  const bool ready = freed_.wait_for(lock, timeout, [&] { return canceled.load() || free(); });
  if (canceled.load()) return Taken::Canceled;
  if (!ready) return Taken::TimedOut;
  ++held_[host];
  ++held_total_;
  return Taken::Yes;
}

void ConnectionSlots::give_back(const std::string& host) {
  {
    std::lock_guard lock(mutex_);
    auto found = held_.find(host);
    if (found == held_.end()) return;
    if (--found->second == 0) held_.erase(found);
    --held_total_;
  }
  freed_.notify_all();
}

void ConnectionSlots::wake() {
  // Taken under the lock, so that a waiter between its look at `canceled`
  // and its sleep cannot miss the wake-up.
  { std::lock_guard lock(mutex_); }
  freed_.notify_all();
}

}  // namespace fw
