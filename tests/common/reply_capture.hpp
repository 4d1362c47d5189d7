#pragma once
// Captures the answers of native calls made by a test.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/call.hpp"
#include "framework/core/reply.hpp"
#include "support/json_bytes.hpp"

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

// The JSON text of an answer's value or error value; bytes are written as an
// array of numbers, in their place in the value.
inline std::string value_json(const fw::Reply& reply) {
  if (!reply.ok || !reply.bytes) return reply.json;
  std::string bytes = support::json_byte_array(*reply.bytes);
  if (reply.json.empty()) return bytes;
  fw::Json value = fw::Json::parse(reply.json);
  value["data"] = fw::Json::parse(bytes);
  return value.dump();
}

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
