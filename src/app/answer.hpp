#pragma once
// Answers a call with a command body's outcome. A body returns a value, or
// std::expected of a value and an error:
//   success: nothing (void, std::monostate) or an empty optional -> null;
//            support::JsonText or a record with to_json_text() -> that text
//            (its keys keep their order); anything else -> its JSON value;
//   error:   a sentence -> a JSON string; a JSON value as it is; the store's
//            and the serial ports' errors -> their error values.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "framework/core/reply.hpp"
#include "local_store/store_error.hpp"
#include "serial_ports/serial_error.hpp"

namespace app {

template <class T>
void answer_success(const fw::ReplyChannel& reply, T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::monostate>) {
    reply.resolve_null();
  } else if constexpr (std::is_same_v<V, fw::Json>) {
    reply.resolve(value);
  } else if constexpr (std::is_same_v<V, support::JsonText>) {
    reply.resolve_json(std::forward<T>(value).text);
  } else if constexpr (requires { value.to_json_text(); }) {
    reply.resolve_json(value.to_json_text());
  } else if constexpr (requires { value.has_value(); *value; }) {
    if (value) {
      answer_success(reply, *std::forward<T>(value));
    } else {
      reply.resolve_null();
    }
  } else {
    reply.resolve(fw::Json(std::forward<T>(value)));
  }
}

inline void answer_error(const fw::ReplyChannel& reply, const std::string& sentence) { reply.reject_text(sentence); }
inline void answer_error(const fw::ReplyChannel& reply, const fw::Json& value) { reply.reject(value); }
inline void answer_error(const fw::ReplyChannel& reply, const local_store::StoreError& error) {
  reply.reject(local_store::write_store_error(error));
}
inline void answer_error(const fw::ReplyChannel& reply, const serial_ports::SerialCommandError& error) {
  reply.reject(serial_ports::serial_command_error_value(error));
}

template <class R>
void answer(const fw::ReplyChannel& reply, R&& outcome) {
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

}  // namespace app
