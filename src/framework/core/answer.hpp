#pragma once
// Answers a call with a command body's outcome. A body returns a value, or
// std::expected of a value and an error:
//   success: nothing (void, std::monostate) or an empty optional -> null;
//            support::JsonText or a record with to_json_text() -> that text
//            (its keys keep their order); Bytes -> the bytes, in the compact
//            form of the calling page's backend; Answered -> nothing here, as
//            the body answers through the reply it took; anything else -> its
//            JSON value;
//   error:   a sentence -> a JSON string; a JSON value as it is; a
//            subsystem's error -> the value its `error_value` overload, found
//            beside the error's type, makes of it.

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "framework/core/reply.hpp"

namespace fw {

// Bytes answered as such, not as a JSON array of numbers.
struct Bytes {
  std::vector<std::uint8_t> data;
};

// The body answers the call itself, later, through the reply it took.
struct Answered {};

template <class T>
void answer_success(const ReplyChannel& reply, T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::monostate>) {
    reply.resolve_null();
  } else if constexpr (std::is_same_v<V, Answered>) {
  } else if constexpr (std::is_same_v<V, Json>) {
    reply.resolve(value);
  } else if constexpr (std::is_same_v<V, support::JsonText>) {
    reply.resolve_json(std::forward<T>(value).text);
  } else if constexpr (std::is_same_v<V, Bytes>) {
    reply.resolve_bytes(std::forward<T>(value).data);
  } else if constexpr (requires { value.to_json_text(); }) {
    reply.resolve_json(value.to_json_text());
  } else if constexpr (requires { value.has_value(); *value; }) {
    if (value) {
      answer_success(reply, *std::forward<T>(value));
    } else {
      reply.resolve_null();
    }
  } else {
    reply.resolve(Json(std::forward<T>(value)));
  }
}

inline void answer_error(const ReplyChannel& reply, const std::string& sentence) { reply.reject_text(sentence); }
inline void answer_error(const ReplyChannel& reply, const Json& value) { reply.reject(value); }
template <class E>
  requires requires(const E& error) {
    { error_value(error) } -> std::convertible_to<Json>;
  }
void answer_error(const ReplyChannel& reply, const E& error) {
  reply.reject(error_value(error));
}

template <class R>
void answer(const ReplyChannel& reply, R&& outcome) {
  using V = std::remove_cvref_t<R>;
  if constexpr (requires { typename V::error_type; typename V::value_type; outcome.has_value(); }) {
    if (!outcome) {
      answer_error(reply, outcome.error());
    } else if constexpr (std::is_void_v<typename V::value_type>) {
      reply.resolve_null();
    } else {
      answer_success(reply, *std::forward<R>(outcome));
    }
  } else {
    answer_success(reply, std::forward<R>(outcome));
  }
}

}  // namespace fw
