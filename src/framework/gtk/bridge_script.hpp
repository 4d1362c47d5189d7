#pragma once
// The page's side of the native-call channel: a script injected at document
// start into top-level pages of the program's own scheme. It gives the page
// `window.__ORLENTA__.invoke(cmd, args)` (a promise),
// `window.__ORLENTA__.listen(event, callback)` (returns an unlisten function)
// and `window.__ORLENTA__.label`, the label of the page's window.
//
// A call is one script message; its answer comes back as the reply to that
// message, which the page receives as the message's own promise: a text, the
// JSON of the value, "!" and the JSON of the error value for a failure, or
// "#" and the base64 of bytes, then (when the value is a record holding the
// bytes as its member "data") a space and the JSON of the rest of the record.
// The page parses and decodes the text and never runs it; bytes reach it as
// a Uint8Array.
//
// Bytes travel as base64 because WebKit carries a reply's value as text:
// an ArrayBuffer or typed array given to the reply arrives as a plain object
// (measured with WebKitGTK 2.50), and a JSON array of numbers costs about
// five times the base64 text to carry and parse.

#include <string>
#include <string_view>

#include "framework/core/reply.hpp"

namespace fw::gtk {

// The name of the script message handler the page posts calls to.
inline constexpr std::string_view kMessageHandler = "orlenta";

// Start the reply text of a failed call and of an answer in bytes (no JSON
// text starts with either).
inline constexpr char kFailedReplyMark = '!';
inline constexpr char kBytesReplyMark = '#';

// The script with this run's invoke key and the window's label built in.
std::string bridge_script(std::string_view invoke_key, std::string_view label);

// The text of an answer as the page's bridge reads it, valid UTF-8 (a
// JavaScriptCore text cannot hold anything else).
std::string reply_text(const Reply& answer);

// JavaScript that hands an event with a JSON payload text to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace fw::gtk
