#pragma once
// Captures the answers of native calls made by a test.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/call.hpp"
#include "framework/core/reply.hpp"

namespace testing_support {

class ReplyCapture {
 public:
  fw::ReplyChannel channel() {
    return fw::ReplyChannel(std::make_shared<fw::ReplyTarget>([this](fw::Reply reply) {
      std::lock_guard lock(mutex_);
      replies_.push_back(std::move(reply));
      changed_.notify_all();
    }));
  }

  // Waits (at most a generous while) until `count` answers have arrived.
  std::vector<fw::Reply> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return replies_.size() >= count; });
    return replies_;
  }

  std::vector<fw::Reply> replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<fw::Reply> replies_;
};

inline fw::NativeCall make_call(std::string command, fw::CallBody body, fw::ReplyChannel reply,
                                fw::App* app = nullptr, std::string window = "main") {
  fw::NativeCall call;
  call.command = std::move(command);
  call.body = std::move(body);
  call.reply = std::move(reply);
  call.webview = fw::WebviewRef(app, std::move(window));
  call.origin = fw::CallOrigin::local();
  return call;
}

}  // namespace testing_support
