// window.orlenta.store: small key-value stores kept in JSON files of the
// application data folder. `load(name, {defaults})` answers a Store.
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  function call(command, args) { return api.core.invoke("plugin:store|" + command, args); }
  function Store(path) { this.path = path; }
  [["get", "key"], ["has", "key"], ["delete", "key"]].forEach(function (m) {
    Store.prototype[m[0]] = function (key) { return call(m[0], { path: this.path, key: key }); };
  });
  ["clear", "reset", "keys", "values", "entries", "length", "reload", "save"].forEach(function (m) {
    Store.prototype[m] = function () { return call(m, { path: this.path }); };
  });
  Store.prototype.set = function (key, value) {
    return call("set", { path: this.path, key: key, value: value === undefined ? null : value });
  };
  Object.defineProperty(api, "store", { enumerable: true, value: Object.freeze({
    load: function (path, o) {
      return call("load", { path: path, defaults: o && o.defaults }).then(function (p) { return new Store(p); });
    },
    getStore: function (path) {
      return call("get_store", { path: path }).then(function (p) { return p === null ? null : new Store(p); });
    },
    Store: Store
  }) });
})();
