// window.orlenta.updater: updates of the program. This program registers no
// updater, so these calls answer that it is not there.
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  function call(command, args) { return api.core.invoke("plugin:updater|" + command, args || {}); }
  Object.defineProperty(api, "updater", { enumerable: true, value: Object.freeze({
    check: function (o) { return call("check", o); },
    download: function (o) { return call("download", o); },
    install: function (o) { return call("install", o); },
    downloadAndInstall: function (o) { return call("download_and_install", o); }
  }) });
})();
