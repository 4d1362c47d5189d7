/*
 * Builds the texts that cross between the program and the page. bridge_script fills the
 * placeholders of the injected script, reply_text encodes the answer that the script's settle
 * function decodes, and event_script produces the call that reaches its deliver function. The two
 * sides share the reply marks and the layout of the reply, so a change to reply_text needs the
 * matching change in settle.
 */
#include "framework/gtk/bridge_script.hpp"

#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

namespace fw::gtk {
namespace {

// Replies travel as texts and events as JSON texts inside JavaScript string
// literals, parsed by the page, so no reply text is ever evaluated as code.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.__ORLENTA__ || window.top !== window) return;
  var key = "@KEY@";
  var label = @LABEL@;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!channel) return;
  var listeners = new Map();
  var fromBase64 = Uint8Array.fromBase64;
  function bytesOf(text) {
    if (fromBase64) return fromBase64.call(Uint8Array, text);
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  // The reply to a call's message: the JSON text of its value; the JSON text
  // of its error value after "@FAILED@"; or after "@BYTES@" the base64 of
  // bytes, alone or followed by a space and the JSON text of the record whose
  // "data" they are. Anything else means no answer came.
  function settle(reply) {
    if (typeof reply !== "string" || reply.length === 0) throw "@NO_ANSWER@";
    if (reply[0] === "@FAILED@") throw JSON.parse(reply.slice(1));
    if (reply[0] === "@BYTES@") {
      var space = reply.indexOf(" ");
      if (space < 0) return bytesOf(reply.slice(1));
      var record = JSON.parse(reply.slice(space + 1));
      record.data = bytesOf(reply.slice(1, space));
      return record;
    }
    return JSON.parse(reply);
  }
  function invoke(cmd, args) {
    try {
      return channel.postMessage(JSON.stringify({ key: key, cmd: String(cmd), args: args === undefined ? {} : args }))
        .then(settle);
    } catch (e) {
      return Promise.reject(String(e));
    }
  }
  function listen(event, callback) {
    var name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    return function () { listeners.get(name).delete(callback); };
  }
  function deliver(event, text) {
    var set = listeners.get(event);
    if (!set) return;
    var payload = JSON.parse(text);
    Array.from(set).forEach(function (callback) {
      try { callback({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, "__ORLENTA__", {
    value: Object.freeze({ invoke: invoke, listen: listen, label: label, _deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

// Yields a complete JavaScript literal, quotes included. Non-ASCII characters are written as
// escapes, and invalid UTF-8 is replaced where the JSON library would otherwise throw.
std::string js_string(std::string_view text) {
  return support::Json(std::string(text)).dump(-1, ' ', true, support::Json::error_handler_t::replace);
}

// The search resumes behind the inserted text, so a replacement that contains the placeholder does
// not loop. The placeholder must not be empty, as an empty one is found at every position.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string bridge_script(std::string_view invoke_key, std::string_view label) {
  std::string script(kScript);
  // The key goes in as it is, between quotes the script already has, so it must hold no quote,
  // backslash or line break. The label has no quotes in the script because js_string brings them.
  replace_all(script, "@KEY@", invoke_key);
  replace_all(script, "@LABEL@", js_string(label));
  replace_all(script, "@HANDLER@", kMessageHandler);
  // A single char has no terminating zero, hence the view with an explicit length of 1.
  replace_all(script, "@FAILED@", std::string_view(&kFailedReplyMark, 1));
  replace_all(script, "@BYTES@", std::string_view(&kBytesReplyMark, 1));
  replace_all(script, "@NO_ANSWER@", kDroppedReplyText);
  return script;
}

std::string reply_text(const Reply& answer) {
  std::string text;
  if (answer.ok && answer.bytes) {
    // Room for the mark, the space, the padded base64 and the JSON. Five bytes need (5 + 2) / 3 *
    // 4 = 8 characters, so with 11 characters of JSON the reserve is 2 + 8 + 11 = 21.
    text.reserve(2 + (answer.bytes->size() + 2) / 3 * 4 + answer.json.size());
    text += kBytesReplyMark;
    support::append_base64(text, *answer.bytes);
    // Base64 contains no space, so the first space tells settle where the bytes end and the record
    // begins. Without a record the space must be left out too, or settle would try to parse an
    // empty text.
    if (!answer.json.empty()) {
      text += ' ';
      text += support::repair_utf8(answer.json);
    }
    return text;
  }
  // A failed answer comes this way even if it carries bytes, which are then not sent. A successful
  // one with empty JSON and no bytes gives an empty text, which settle throws as a missing answer.
  if (!answer.ok) text += kFailedReplyMark;
  // JavaScriptCore takes invalid UTF-8 for an empty text.
  text += support::is_valid_utf8(answer.json) ? answer.json : support::repair_utf8(answer.json);
  return text;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // The guard makes the script do nothing in a page without the bridge. The payload is quoted as a
  // string, so {"a":1} arrives as text and becomes an object only in deliver's JSON.parse.
  return "window.__ORLENTA__&&window.__ORLENTA__._deliver(" + js_string(event) + "," + js_string(payload_json) +
         ");";
}

}  // namespace fw::gtk
