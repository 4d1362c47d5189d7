/*
 * Passes resolved services between threads through a queue guarded by a mutex. Closing refuses new
 * entries but leaves the queued ones to be taken, and both changes wake the waiting callers.
 */
#include "mdns/browse_receiver.hpp"

#include <utility>

namespace mdns {

std::optional<ResolvedService> BrowseReceiver::try_next() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) return std::nullopt;
  auto service = std::move(waiting_.front());
  waiting_.pop_front();
  return service;
}

std::optional<ResolvedService> BrowseReceiver::next_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return !waiting_.empty() || closed_; });
  // The queue decides, not the reason the wait ended: a service still queued is handed over even
  // after closing.
  if (waiting_.empty()) return std::nullopt;
  auto service = std::move(waiting_.front());
  waiting_.pop_front();
  return service;
}

bool BrowseReceiver::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void BrowseReceiver::push(ResolvedService service) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    waiting_.push_back(std::move(service));
  }
  changed_.notify_all();
}

void BrowseReceiver::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace mdns
