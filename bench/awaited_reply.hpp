#pragma once
// One answer to a call a benchmark makes, waited for on the benchmark's thread.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/core/reply.hpp"

namespace bench_support {

struct Answer {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<fw::Reply> reply;
  fw::ReplyChannel channel() {
    return fw::ReplyChannel(std::make_shared<fw::ReplyTarget>([this](fw::Reply r) {
      std::lock_guard lock(mutex);
      reply = std::move(r);
      done.notify_all();
    }));
  }
  fw::Reply wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return reply.has_value(); });
    return *std::exchange(reply, std::nullopt);
  }
};

}  // namespace bench_support
