// window.orlenta.os: facts about the operating system.
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  function fact(command) { return function () { return api.core.invoke("plugin:os|" + command, {}); }; }
  Object.defineProperty(api, "os", { enumerable: true, value: Object.freeze({
    platform: fact("platform"), arch: fact("arch"), hostname: fact("hostname"), version: fact("version")
  }) });
})();
