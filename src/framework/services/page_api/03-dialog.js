// window.orlenta.dialog: native message and confirmation dialogs, and the
// file choosers to open and save (answering the chosen path or paths, or
// null when cancelled).
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  function call(command, args) { return api.core.invoke("plugin:dialog|" + command, args); }
  function options(o) { return typeof o === "string" ? { title: o } : (o || {}); }
  function message(text, o, buttons) {
    o = options(o);
    return call("message", { message: String(text), title: o.title, kind: o.kind, buttons: buttons || o.buttons });
  }
  function files(o) {
    o = o || {};
    return { title: o.title, default_path: o.defaultPath, filters: o.filters, directory: o.directory,
             multiple: o.multiple };
  }
  Object.defineProperty(api, "dialog", { enumerable: true, value: Object.freeze({
    message: function (text, o) { return message(text, o); },
    ask: function (text, o) { return message(text, o, "yes_no"); },
    confirm: function (text, o) { return message(text, o, "ok_cancel"); },
    open: function (o) { return call("open", files(o)); },
    save: function (o) { var a = files(o); delete a.directory; delete a.multiple; return call("save", a); }
  }) });
})();
