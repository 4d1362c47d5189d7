/*
 * Turns a page's JSON message into a NativeCall. The parse decides, from the "cmd" read so far,
 * whether "args" stays text; take_call_args then fills the body from that text or from the parsed
 * value. read_keyed_call joins both steps and checks the key between them.
 */
#include "framework/core/call_message.hpp"

#include "framework/core/app.hpp"
#include "framework/core/arguments.hpp"

namespace fw {
namespace {

// A window's words for a message that cannot be read.
constexpr std::string_view kNotJson = "the message is not JSON: ";

}  // namespace

std::expected<support::ParsedKeepingMember, support::JsonRefusal> parse_call_message(const App& app,
                                                                                     std::string_view text) {
  // A "cmd" that comes after "args" is not found yet, so the arguments are then built as a value,
  // even for a command that reads text.
  return support::parse_json_keeping_member(text, "args", [&app](const Json& message) {
    auto cmd = message.find("cmd");
    return cmd != message.end() && cmd->is_string() && app.keeps_args_text(cmd->get_ref<const std::string&>());
  });
}

std::expected<void, std::string> take_call_args(const App& app, std::string_view text,
                                                support::ParsedKeepingMember& message, NativeCall& call,
                                                std::string_view not_json) {
  if (message.kept) {
    // The kept view must point into this same `text`, since its offset is a pointer difference. In
    // {"cmd":"a","args":[1]} the arguments start at 18 with length 3.
    call.body = ArgsText(std::string(text), static_cast<std::size_t>(message.kept->data() - text.data()),
                         message.kept->size(), not_json);
    if (app.keeps_args_text(call.command)) return {};
    return value_from_args_text(call);
  }
  Json& value = message.parsed.value;
  // Without an object or an "args" member the body stays the null value it was built with.
  if (!value.is_object()) return {};
  if (auto args = value.find("args"); args != value.end()) {
    // Moved, not copied: the notes of repeated keys know the body's objects by address.
    call.body = std::move(*args);
    call.repeated_keys = std::move(message.parsed.repeated).within(std::get<Json>(call.body));
  }
  return {};
}

std::optional<std::expected<NativeCall, std::string>> read_keyed_call(const App& app, std::string_view text,
                                                                      std::string_view key) {
  auto parsed = parse_call_message(app, text);
  // After a failed parse the key is sought among the members read before the error, so a broken
  // message is answered only if its key came first.
  const Json& message = parsed ? parsed->parsed.value : parsed.error().read_before;
  if (!message.is_object()) return std::nullopt;
  auto given = message.find("key");
  if (given == message.end() || !given->is_string() || given->get_ref<const std::string&>() != key) {
    return std::nullopt;
  }
  if (!parsed) return std::unexpected(std::string(kNotJson) + parsed.error().error);
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::unexpected(std::string("the message has no text \"cmd\""));
  NativeCall call;
  call.command = cmd->get<std::string>();
  if (auto taken = take_call_args(app, text, *parsed, call, kNotJson); !taken) return std::unexpected(taken.error());
  return call;
}

}  // namespace fw
