// The global API object `window.orlenta`: the framework's core members. The
// service members are added by the scripts after this one. Every function
// calls a native command "plugin:<service>|<command>" through the bridge and
// answers a promise of its reply.
(function () {
  "use strict";
  var bridge = window.__ORLENTA__;
  if (!bridge || window.orlenta) return;

  var mockHandler = null;
  function invoke(cmd, args) {
    if (mockHandler) return Promise.resolve().then(function () { return mockHandler(String(cmd), args || {}); });
    return bridge.invoke(cmd, args === undefined ? {} : args);
  }
  function plugin(key) {
    return function (command, args) { return invoke("plugin:" + key + "|" + command, args); };
  }
  function frozen(members) { return Object.freeze(members); }

  // ---- positions and sizes (logical and physical pixels) ----
  function LogicalSize(width, height) { this.type = "Logical"; this.width = width; this.height = height; }
  LogicalSize.prototype.toPhysical = function (scale) { return new PhysicalSize(this.width * scale, this.height * scale); };
  function PhysicalSize(width, height) { this.type = "Physical"; this.width = width; this.height = height; }
  PhysicalSize.prototype.toLogical = function (scale) { return new LogicalSize(this.width / scale, this.height / scale); };
  function LogicalPosition(x, y) { this.type = "Logical"; this.x = x; this.y = y; }
  LogicalPosition.prototype.toPhysical = function (scale) { return new PhysicalPosition(this.x * scale, this.y * scale); };
  function PhysicalPosition(x, y) { this.type = "Physical"; this.x = x; this.y = y; }
  PhysicalPosition.prototype.toLogical = function (scale) { return new LogicalPosition(this.x / scale, this.y / scale); };
  function physicalSize(s) { return new PhysicalSize(s.width, s.height); }
  function physicalPosition(p) { return new PhysicalPosition(p.x, p.y); }
  function monitor(m) {
    return m && { name: m.name, position: physicalPosition(m.position), size: physicalSize(m.size), scaleFactor: m.scale_factor };
  }

  // ---- events ----
  var eventCall = plugin("event");
  function listen(event, handler) {
    return eventCall("listen", { event: event }).then(function (id) {
      var stop = bridge.listen(event, function (e) { handler({ event: e.event, id: id, payload: e.payload }); });
      return function () {
        stop();
        return eventCall("unlisten", { event: event, id: id });
      };
    });
  }
  function once(event, handler) {
    var unlisten = null;
    return listen(event, function (e) {
      if (unlisten) unlisten();
      handler(e);
    }).then(function (u) { unlisten = u; return u; });
  }
  function emit(event, payload) { return eventCall("emit", { event: event, payload: payload }); }
  function emitTo(target, event, payload) {
    return eventCall("emit_to", { target: typeof target === "string" ? target : target.label, event: event, payload: payload });
  }

  // ---- windows and web views ----
  var windowCall = plugin("window");
  var webviewCall = plugin("webview");
  function Window(label) { this.label = label; }
  function query(command, map) {
    return function () {
      var p = windowCall(command, { label: this.label });
      return map ? p.then(map) : p;
    };
  }
  [["title"], ["theme"], ["scaleFactor", "scale_factor"], ["isFullscreen", "is_fullscreen"],
   ["isMinimized", "is_minimized"], ["isMaximized", "is_maximized"], ["isFocused", "is_focused"],
   ["isDecorated", "is_decorated"], ["isResizable", "is_resizable"], ["isMaximizable", "is_maximizable"],
   ["isMinimizable", "is_minimizable"], ["isClosable", "is_closable"], ["isVisible", "is_visible"],
   ["isEnabled", "is_enabled"], ["isAlwaysOnTop", "is_always_on_top"], ["maximize"], ["minimize"],
   ["unminimize"], ["setFocus", "set_focus"], ["toggleMaximize", "internal_toggle_maximize"]
  ].forEach(function (m) { Window.prototype[m[0]] = query(m[1] || m[0]); });
  Window.prototype.innerPosition = query("inner_position", physicalPosition);
  Window.prototype.outerPosition = query("outer_position", physicalPosition);
  Window.prototype.innerSize = query("inner_size", physicalSize);
  Window.prototype.outerSize = query("outer_size", physicalSize);
  Window.prototype.currentMonitor = query("current_monitor", monitor);
  Window.prototype.setFullscreen = function (value) { return windowCall("set_fullscreen", { label: this.label, value: !!value }); };
  Window.prototype.listen = function (event, handler) { return listen(event, handler); };
  Window.prototype.emit = function (event, payload) { return emitTo(this.label, event, payload); };

  function Webview(label) { this.label = label; }
  Webview.prototype.position = function () { return webviewCall("webview_position", { label: this.label }).then(physicalPosition); };
  Webview.prototype.size = function () { return webviewCall("webview_size", { label: this.label }).then(physicalSize); };
  Webview.prototype.print = function () { return webviewCall("print", { label: this.label }); };

  function WebviewWindow(label) { Window.call(this, label); }
  WebviewWindow.prototype = Object.create(Window.prototype);
  ["position", "size", "print"].forEach(function (m) { WebviewWindow.prototype[m] = Webview.prototype[m]; });


  // ---- paths ----
  var pathCall = plugin("path");
  function folder(name) { return function () { return pathCall("resolve_directory", { directory: name }); }; }
  var path = frozen({
    appConfigDir: folder("appconfig"), appDataDir: folder("appdata"), appLocalDataDir: folder("applocaldata"),
    appCacheDir: folder("appcache"), appLogDir: folder("applog"), homeDir: folder("home"), configDir: folder("config"),
    dataDir: folder("data"), localDataDir: folder("localdata"), cacheDir: folder("cache"), runtimeDir: folder("runtime"),
    tempDir: folder("temp"), downloadDir: folder("download"), documentDir: folder("document"),
    resolveDirectory: function (directory, p) { return pathCall("resolve_directory", { directory: directory, path: p }); },
    resolve: function () { return pathCall("resolve", { paths: Array.prototype.slice.call(arguments) }); },
    join: function () { return pathCall("join", { paths: Array.prototype.slice.call(arguments) }); },
    normalize: function (p) { return pathCall("normalize", { path: p }); },
    dirname: function (p) { return pathCall("dirname", { path: p }); },
    basename: function (p, ext) { return pathCall("basename", { path: p, ext: ext }); },
    extname: function (p) { return pathCall("extname", { path: p }); },
    isAbsolute: function (p) { return pathCall("is_absolute", { path: p }); },
    sep: "/", delimiter: ":"
  });

  // ---- what this platform does not offer: every call answers so ----
  function unsupported(key, names) {
    var call = plugin(key);
    var out = {};
    names.forEach(function (n) { out[n[0]] = function (args) { return call(n[1], args); }; });
    return frozen(out);
  }

  var api = {
    core: frozen({ invoke: invoke }),
    app: frozen({
      getName: function () { return plugin("app")("name"); },
      getVersion: function () { return plugin("app")("version"); },
      getIdentifier: function () { return plugin("app")("identifier"); },
      getFrameworkVersion: function () { return plugin("app")("framework_version"); },
      getBundleType: function () { return plugin("app")("bundle_type"); }
    }),
    dpi: frozen({ LogicalSize: LogicalSize, PhysicalSize: PhysicalSize, LogicalPosition: LogicalPosition,
                  PhysicalPosition: PhysicalPosition }),
    event: frozen({ listen: listen, once: once, emit: emit, emitTo: emitTo }),
    image: unsupported("image", [["newImage", "new"], ["fromBytes", "from_bytes"], ["fromPath", "from_path"],
                                 ["rgba", "rgba"], ["size", "size"]]),
    menu: unsupported("menu", [["newMenu", "new"], ["createDefault", "create_default"], ["popup", "popup"]]),
    tray: unsupported("tray", [["newTrayIcon", "new"], ["getById", "get_by_id"], ["removeById", "remove_by_id"]]),
    mocks: frozen({
      mockIPC: function (handler) { mockHandler = handler; },
      clearMocks: function () { mockHandler = null; }
    }),
    path: path,
    webview: frozen({
      getCurrentWebview: function () { return new Webview(bridge.label); },
      getAllWebviews: function () {
        return webviewCall("get_all_webviews").then(function (list) {
          return list.map(function (w) { return new Webview(w.label); });
        });
      },
      Webview: Webview
    }),
    webviewWindow: frozen({
      getCurrentWebviewWindow: function () { return new WebviewWindow(bridge.label); },
      WebviewWindow: WebviewWindow
    }),
    window: frozen({
      getCurrentWindow: function () { return new Window(bridge.label); },
      getAllWindows: function () {
        return windowCall("get_all_windows").then(function (labels) {
          return labels.map(function (l) { return new Window(l); });
        });
      },
      availableMonitors: function () { return windowCall("available_monitors").then(function (l) { return l.map(monitor); }); },
      primaryMonitor: function () { return windowCall("primary_monitor").then(monitor); },
      currentMonitor: function () { return windowCall("current_monitor").then(monitor); },
      monitorFromPoint: function (x, y) { return windowCall("monitor_from_point", { x: x, y: y }).then(monitor); },
      cursorPosition: function () { return windowCall("cursor_position").then(physicalPosition); },
      Window: Window
    })
  };
  Object.defineProperty(window, "orlenta", { value: api, writable: false, configurable: false, enumerable: false });
})();
