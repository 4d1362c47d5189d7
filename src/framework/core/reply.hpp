#pragma once
// The reply handle of one native call: answers the page exactly once, from any
// thread. A call whose every handle is dropped unanswered is answered with an
// error, so the page never waits forever.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace fw {

using support::dump_compact;
using support::Json;

struct Reply {
  bool ok = false;
  // Success: the JSON text of the value. Failure: the JSON text of the error value.
  // A success that answers bytes: empty when the bytes are the whole value,
  // else the JSON text of an object whose member "data" the bytes are.
  std::string json;
  // The bytes of a success that answers bytes. Each backend writes them in
  // the compact form its page side reads (never as a JSON array of numbers,
  // which costs several times the bytes to write and to read).
  std::optional<std::vector<std::uint8_t>> bytes;
};

using ReplyDelivery = std::move_only_function<void(Reply)>;

// The error text a call gets when it is dropped without an answer.
inline constexpr std::string_view kDroppedReplyText = "The command ended without an answer.";

class ReplyTarget {
 public:
  explicit ReplyTarget(ReplyDelivery deliver) : deliver_(std::move(deliver)) {}
  ReplyTarget(const ReplyTarget&) = delete;
  ReplyTarget& operator=(const ReplyTarget&) = delete;
  ~ReplyTarget();

  // True when this call answered; false when the call had an answer already.
  bool answer(Reply reply);
  bool answered() const noexcept { return answered_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> answered_{false};
  ReplyDelivery deliver_;
};

class ReplyChannel {
 public:
  ReplyChannel() = default;
  explicit ReplyChannel(std::shared_ptr<ReplyTarget> target) : target_(std::move(target)) {}

  // Each returns false when the call was answered before (the new answer is dropped).
  bool resolve_json(std::string json_text) const;
  bool resolve(const Json& value) const;
  bool resolve_null() const { return resolve_json("null"); }
  // Bytes as the value; with `header_json` (a JSON object's text) the value
  // is that object with the bytes as its member "data".
  bool resolve_bytes(std::vector<std::uint8_t> bytes, std::string header_json = {}) const;
  bool reject(const Json& error_value) const;
  bool reject_text(std::string_view message) const;

  bool answered() const noexcept { return target_ && target_->answered(); }
  const std::shared_ptr<ReplyTarget>& target() const noexcept { return target_; }

 private:
  std::shared_ptr<ReplyTarget> target_;
};

}  // namespace fw
