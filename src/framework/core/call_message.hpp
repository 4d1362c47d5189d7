#pragma once
// A page's message that carries a native call: a JSON object whose "cmd"
// names the command and whose "args" holds its arguments. The arguments of a
// command that reads them straight from text are neither built nor read
// here: that command's reader checks them.

#include <expected>
#include <string>
#include <string_view>

#include "framework/core/call.hpp"

namespace fw {

class App;

// Parses the message, keeping "args" as text when the "cmd" read before it
// names a command of `app` that reads its arguments from text.
std::expected<support::ParsedKeepingMember, std::string> parse_call_message(const App& app, std::string_view text);

// Gives `call`, whose command is set, the message's arguments as its body:
// their text for a command that reads text, their value for any other (also
// when a repeated "cmd" changed the command after the text was kept, and
// that text is then refused when it is no JSON).
std::expected<void, std::string> take_call_args(const App& app, support::ParsedKeepingMember& message,
                                                NativeCall& call);

}  // namespace fw
