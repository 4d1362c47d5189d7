// window.orlenta.windowState: the saved size and place of windows. The
// program saves and restores them itself; the permission tables refuse
// these calls from the page.
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  function call(command, args) { return api.core.invoke("plugin:window-state|" + command, args || {}); }
  Object.defineProperty(api, "windowState", { enumerable: true, value: Object.freeze({
    StateFlags: Object.freeze({ SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32,
                                ALL: 63 }),
    saveWindowState: function (flags) { return call("save_window_state", { flags: flags }); },
    restoreState: function (label, flags) { return call("restore_state", { label: label, flags: flags }); },
    filename: function () { return call("filename"); }
  }) });
})();
