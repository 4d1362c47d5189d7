#include "framework/core/call_message.hpp"

#include "framework/core/app.hpp"
#include "framework/core/arguments.hpp"

namespace fw {

std::expected<support::ParsedKeepingMember, std::string> parse_call_message(const App& app, std::string_view text) {
  return support::parse_json_keeping_member(text, "args", [&app](const Json& message) {
    auto cmd = message.find("cmd");
    return cmd != message.end() && cmd->is_string() && app.keeps_args_text(cmd->get_ref<const std::string&>());
  });
}

std::expected<void, std::string> take_call_args(const App& app, support::ParsedKeepingMember& message,
                                                NativeCall& call) {
  if (message.kept) {
    call.body = ArgsText{std::string(*message.kept)};
    if (app.keeps_args_text(call.command)) return {};
    return value_from_args_text(call);
  }
  Json& value = message.parsed.value;
  if (!value.is_object()) return {};
  if (auto args = value.find("args"); args != value.end()) {
    // Moved, not copied: the notes of repeated keys know the body's objects by address.
    call.body = std::move(*args);
    call.repeated_keys = std::move(message.parsed.repeated).within(std::get<Json>(call.body));
  }
  return {};
}

}  // namespace fw
