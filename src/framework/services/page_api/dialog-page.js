// The dialog service's page script: the page's alert and confirm show the
// native message and confirmation dialogs. Both answer promises (confirm's
// of true or false) instead of stopping the page while the dialog is open.
(function () {
  "use strict";
  var bridge = window.__ORLENTA__;
  if (!bridge) return;
  function text(value) { return value === undefined ? "" : String(value); }
  window.alert = function (message) {
    return bridge.invoke("plugin:dialog|message", { message: text(message), kind: "info" }).then(function () {});
  };
  window.confirm = function (message) {
    return bridge.invoke("plugin:dialog|message", { message: text(message), buttons: "ok_cancel" });
  };
})();
