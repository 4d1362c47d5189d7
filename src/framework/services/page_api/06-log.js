// window.orlenta.log: messages for the program's log. This program keeps no
// log, so the permission tables refuse these calls.
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  var levels = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };
  var log = {};
  Object.keys(levels).forEach(function (name) {
    log[name] = function (message) {
      return api.core.invoke("plugin:log|log", { level: levels[name], message: String(message) });
    };
  });
  Object.defineProperty(api, "log", { enumerable: true, value: Object.freeze(log) });
})();
