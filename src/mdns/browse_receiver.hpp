#pragma once
// The receiving end of one browse: the services it resolved, in the order
// they were resolved. The responder's own thread fills it; the browsing
// caller takes from it with or without waiting.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "mdns/service.hpp"

namespace mdns {

class BrowseReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  // The next resolved service, if one is waiting.
  std::optional<ResolvedService> try_next();

  // The next resolved service, waiting for it until `deadline`; nothing once
  // the deadline has passed or the browse has ended with nothing left.
  std::optional<ResolvedService> next_until(Clock::time_point deadline);

  // The browse ended (stopped, or its responder shut down).
  bool closed() const;

  void push(ResolvedService service);
  void close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ResolvedService> waiting_;
  bool closed_ = false;
};

}  // namespace mdns
