// window.orlenta.autostart: start the program when the user logs in.
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  function call(command) { return api.core.invoke("plugin:autostart|" + command, {}); }
  Object.defineProperty(api, "autostart", { enumerable: true, value: Object.freeze({
    enable: function () { return call("enable"); },
    disable: function () { return call("disable"); },
    isEnabled: function () { return call("is_enabled"); }
  }) });
})();
