// window.orlenta.http: HTTP requests to the addresses the program allows.
// `fetch(url, init)` hands the request to the HTTP client service; the
// other functions are its steps by name.
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  function call(command, args) { return api.core.invoke("plugin:http|" + command, args || {}); }
  // A body chunk's data is a Uint8Array, whatever form the answer came in
  // (a mock handler may answer an array of numbers).
  function chunk(value) {
    var data = value.data instanceof Uint8Array ? value.data : Uint8Array.from(value.data || []);
    return { data: data, done: value.done };
  }
  Object.defineProperty(api, "http", { enumerable: true, value: Object.freeze({
    fetch: function (url, init) { return call("fetch", Object.assign({ url: String(url) }, init || {})); },
    fetchSend: function (args) { return call("fetch_send", args); },
    fetchReadBody: function (args) { return call("fetch_read_body", args).then(chunk); },
    fetchCancel: function (args) { return call("fetch_cancel", args); },
    fetchCancelBody: function (args) { return call("fetch_cancel_body", args); }
  }) });
})();
