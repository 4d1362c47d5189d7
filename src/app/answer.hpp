#pragma once
// Answers a call with a command body's outcome: the success value as JSON
// (null for an empty result), or the body's error value.

#include <expected>
#include <string>
#include <variant>

#include "framework/core/reply.hpp"

namespace app {

inline void answer_success(const fw::ReplyChannel& reply, const fw::Json& value) { reply.resolve(value); }
inline void answer_success(const fw::ReplyChannel& reply, std::monostate) { reply.resolve_null(); }

inline void answer_error(const fw::ReplyChannel& reply, const std::string& sentence) { reply.reject_text(sentence); }
inline void answer_error(const fw::ReplyChannel& reply, const fw::Json& value) { reply.reject(value); }

template <class T, class E>
void answer(const fw::ReplyChannel& reply, const std::expected<T, E>& outcome) {
  if (outcome) {
    if constexpr (std::is_void_v<T>) {
      reply.resolve_null();
    } else {
      answer_success(reply, *outcome);
    }
  } else {
    answer_error(reply, outcome.error());
  }
}

}  // namespace app
