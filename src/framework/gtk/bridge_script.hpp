#pragma once
// The page's side of the native-call channel: a script injected at document
// start into top-level pages of the program's own scheme. It gives the page
// `window.__ORLENTA__.invoke(cmd, args)` (a promise),
// `window.__ORLENTA__.listen(event, callback)` (returns an unlisten function)
// and `window.__ORLENTA__.label`, the label of the page's window.
//
// A call is one script message; its answer comes back as the reply to that
// message, which the page receives as the message's own promise: a text, the
// JSON of the value, or "!" and the JSON of the error value for a failure.
// The page parses the text and never runs it.

#include <string>
#include <string_view>

namespace fw::gtk {

// The name of the script message handler the page posts calls to.
inline constexpr std::string_view kMessageHandler = "orlenta";

// Starts the reply text of a failed call (no JSON text starts with it).
inline constexpr char kFailedReplyMark = '!';

// The script with this run's invoke key and the window's label built in.
std::string bridge_script(std::string_view invoke_key, std::string_view label);

// JavaScript that hands an event with a JSON payload text to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace fw::gtk
