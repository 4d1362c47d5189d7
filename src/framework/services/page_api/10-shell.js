// window.orlenta.shell: open an address with the desktop's default handler.
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  Object.defineProperty(api, "shell", { enumerable: true, value: Object.freeze({
    open: function (address) { return api.core.invoke("plugin:shell|open", { path: String(address) }); }
  }) });
})();
