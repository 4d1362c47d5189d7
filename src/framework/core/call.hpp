#pragma once
// One native call of the page, as the framework hands it to the program.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/core/reply.hpp"
#include "framework/core/resolved_command.hpp"
#include "support/json.hpp"

namespace fw {

class App;
class Window;

// The body of a call: a JSON value (the page sends an object of named
// arguments; null when it sends none, which reads as an object without
// members), a raw byte body, or the arguments' text, for a command that
// reads its arguments straight from it (its row says so, fw::CommandEntry).
// The bridge checked only the text's structure; its reader refuses a text
// that is no JSON.
using RawBody = std::vector<std::uint8_t>;
// The arguments' text as it stands in the whole message the bridge read, so
// that a text that is no JSON is refused as the bridge refuses such a
// message: with the whole message's parse error after `not_json`, the
// bridge's words.
class ArgsText {
 public:
  // Arguments that are the whole text.
  explicit ArgsText(std::string text) : message_(std::move(text)), length_(message_.size()) {}
  ArgsText(std::string message, std::size_t at, std::size_t length, std::string_view not_json)
      : message_(std::move(message)), at_(at), length_(length), not_json_(not_json) {}

  std::string_view text() const noexcept { return std::string_view(message_).substr(at_, length_); }
  const std::string& message() const noexcept { return message_; }
  std::string_view not_json() const noexcept { return not_json_; }

 private:
  std::string message_;
  std::size_t at_ = 0;
  std::size_t length_ = 0;
  std::string_view not_json_;
};
using CallBody = std::variant<Json, RawBody, ArgsText>;

// The web view that sent a call: through it a body reaches its window, the
// application handle and the managed states.
class WebviewRef {
 public:
  WebviewRef() = default;
  WebviewRef(App* app, std::string label) : app_(app), label_(std::move(label)) {}

  App& app() const { return *app_; }
  const std::string& label() const noexcept { return label_; }
  std::shared_ptr<Window> window() const;

 private:
  App* app_ = nullptr;
  std::string label_;
};

struct NativeCall {
  NativeCall() = default;
  NativeCall(const NativeCall&) = default;
  NativeCall(NativeCall&&) = default;
  NativeCall& operator=(const NativeCall&) = default;
  NativeCall& operator=(NativeCall&&) = default;
  // The body goes from its leaves up (support::clear_json), the cheaper way.
  ~NativeCall() {
    if (Json* value = std::get_if<Json>(&body)) support::clear_json(*value);
  }

  std::string command;
  CallBody body;
  // The objects of `body` in which the page gave a key twice (the body keeps
  // the last value); strict readers refuse a record's field given twice.
  support::RepeatedKeys repeated_keys;
  WebviewRef webview;
  std::vector<std::pair<std::string, std::string>> headers;
  ReplyChannel reply;
  // Set by the backend that received the call.
  CallOrigin origin;
  // The permission entries that admitted the call; the services read their
  // scopes. None when the call passed without being tested.
  std::optional<std::vector<ResolvedCommand>> acl;
};

}  // namespace fw
