// window.orlenta.process: end the program, or end it and start it again.
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  Object.defineProperty(api, "process", { enumerable: true, value: Object.freeze({
    exit: function (code) { return api.core.invoke("plugin:process|exit", { code: code }); },
    relaunch: function () { return api.core.invoke("plugin:process|restart", {}); }
  }) });
})();
