// window.orlenta.notification: desktop notifications. The desktop grants
// them without asking.
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  function call(command, args) { return api.core.invoke("plugin:notification|" + command, args || {}); }
  function one(o) { return typeof o === "string" ? { title: o } : { title: o.title, body: o.body, icon: o.icon }; }
  Object.defineProperty(api, "notification", { enumerable: true, value: Object.freeze({
    isPermissionGranted: function () { return call("is_permission_granted"); },
    requestPermission: function () { return call("request_permission"); },
    sendNotification: function (o) { return call("notify", one(o)); },
    batch: function (list) { return call("batch", { notifications: list.map(one) }); },
    cancel: function (ids) { return call("cancel", { ids: ids }); },
    removeActive: function (ids) { return call("remove_active", { ids: ids }); },
    active: function () { return call("get_active"); }
  }) });
})();
