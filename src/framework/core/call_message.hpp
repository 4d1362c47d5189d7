#pragma once
// A page's message that carries a native call: a JSON object whose "cmd"
// names the command and whose "args" holds its arguments. The arguments of a
// command that reads them straight from text are neither built nor read
// here: that command's reader checks them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/call.hpp"

namespace fw {

class App;

// Parses the message, keeping "args" as text when the "cmd" read before it
// names a command of `app` that reads its arguments from text. A message
// that cannot be read is refused with why, and with its members read before
// that point, which are enough for a bridge to tell whether and how to
// answer it.
std::expected<support::ParsedKeepingMember, support::JsonRefusal> parse_call_message(const App& app,
                                                                                     std::string_view text);

// Gives `call`, whose command is set, the arguments of `message`, parsed
// from `text`, as its body: their text for a command that reads text, their
// value for any other (also when a repeated "cmd" changed the command after
// the text was kept, and that text is then refused when it is no JSON). A
// refusal is `not_json`, the bridge's words, and the whole message's parse
// error, as the command's reader refuses kept text that is no JSON.
std::expected<void, std::string> take_call_args(const App& app, std::string_view text,
                                                support::ParsedKeepingMember& message, NativeCall& call,
                                                std::string_view not_json);

// A page's message as a window's bridge reads it. A message without `key`
// among the members read from it is no call of the page and is left
// unanswered (nothing). Any other yields the call, with its command and
// arguments set, or why it cannot be read: the error that answers it.
std::optional<std::expected<NativeCall, std::string>> read_keyed_call(const App& app, std::string_view text,
                                                                      std::string_view key);

}  // namespace fw
