// The notification service's page script: the page's Notification object
// shows desktop notifications. The desktop grants them without asking;
// `Notification.permission` reads "default" until the program said so.
(function () {
  "use strict";
  var bridge = window.__ORLENTA__;
  if (!bridge) return;
  function call(command, args) { return bridge.invoke("plugin:notification|" + command, args || {}); }
  var permission = "default";
  call("permission_state").then(function (state) { permission = state; }, function () {});

  function DesktopNotification(title, options) {
    if (!(this instanceof DesktopNotification)) throw new TypeError("Notification needs `new`");
    options = options || {};
    this.title = String(title);
    this.body = options.body === undefined ? "" : String(options.body);
    this.icon = options.icon === undefined ? "" : String(options.icon);
    this.onshow = null;
    this.onerror = null;
    var self = this;
    this._id = call("notify", { title: this.title, body: this.body, icon: this.icon || undefined }).then(
      function (id) { if (typeof self.onshow === "function") self.onshow(); return id; },
      function (error) { if (typeof self.onerror === "function") self.onerror(error); return null; });
  }
  DesktopNotification.prototype.close = function () {
    return this._id.then(function (id) { return id === null ? null : call("cancel", { ids: [id] }); });
  };
  Object.defineProperty(DesktopNotification, "permission", { get: function () { return permission; } });
  DesktopNotification.requestPermission = function (callback) {
    return call("request_permission").then(function (state) {
      permission = state;
      if (typeof callback === "function") callback(state);
      return state;
    });
  };
  Object.defineProperty(window, "Notification", { value: DesktopNotification, writable: true, configurable: true });
})();
