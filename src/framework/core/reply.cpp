/*
 * Sees to it that a call gets a single reply: the first to set `answered_`, be it a channel method
 * or the target's destructor, passes its reply to `deliver_`.
 */
#include "framework/core/reply.hpp"

namespace fw {

ReplyTarget::~ReplyTarget() {
  if (!answered_.exchange(true, std::memory_order_acq_rel) && deliver_) {
    deliver_(Reply{false, dump_compact(Json(std::string(kDroppedReplyText))), std::nullopt});
  }
}

bool ReplyTarget::answer(Reply reply) {
  // The exchange is one atomic step, so of two threads answering at once just one reads false and
  // delivers.
  if (answered_.exchange(true, std::memory_order_acq_rel)) return false;
  if (deliver_) deliver_(std::move(reply));
  return true;
}

bool ReplyChannel::resolve_json(std::string json_text) const {
  // A channel without a target also returns false.
  return target_ && target_->answer(Reply{true, std::move(json_text), std::nullopt});
}

bool ReplyChannel::resolve_bytes(std::vector<std::uint8_t> bytes, std::string header_json) const {
  return target_ && target_->answer(Reply{true, std::move(header_json), std::move(bytes)});
}

bool ReplyChannel::resolve(const Json& value) const { return resolve_json(dump_compact(value)); }

bool ReplyChannel::reject(const Json& error_value) const {
  return target_ && target_->answer(Reply{false, dump_compact(error_value), std::nullopt});
}

bool ReplyChannel::reject_text(std::string_view message) const { return reject(Json(std::string(message))); }

}  // namespace fw
