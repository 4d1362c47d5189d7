// The stand-in web application: a console that calls any native command and
// shows the replies and events, and the customer-display screen. It talks to
// the program through the global API object `window.orlenta`.

const BACKGROUND = "#F5F5F7";
const CUSTOMER_DISPLAY_ROUTE = "/pos/customer-display";

const api = () => window.orlenta;

// One example call of each service command, to fill in and try
// (docs/page-api.md has every argument).
const EXAMPLES = [
  ["app|name", {}], ["app|version", {}], ["app|identifier", {}], ["app|framework_version", {}],
  ["path|resolve_directory", { directory: "appdata" }], ["path|join", { paths: ["/srv", "till", "a.pdf"] }],
  ["path|basename", { path: "/srv/till/a.pdf", ext: "pdf" }],
  ["event|emit", { event: "console:hello", payload: { from: "console" } }],
  ["event|emit_to", { target: "customer-display", event: "customer-display:message", payload: "Total 12.50" }],
  ["window|get_all_windows", {}], ["window|available_monitors", {}], ["window|outer_size", {}],
  ["window|is_maximized", {}], ["window|maximize", {}], ["window|unminimize", {}],
  ["window|set_fullscreen", { value: false }], ["window|cursor_position", {}],
  ["webview|get_all_webviews", {}], ["webview|webview_size", {}], ["webview|print", {}],
  ["menu|new", {}],
  ["autostart|is_enabled", {}], ["autostart|enable", {}], ["autostart|disable", {}],
  ["dialog|message", { message: "Paper is low", kind: "warning" }],
  ["dialog|message", { message: "Void the ticket?", buttons: "ok_cancel" }],
  ["dialog|open", { filters: [{ name: "PDF", extensions: ["pdf"] }] }],
  ["dialog|save", { default_path: "export.csv" }],
  ["notification|notify", { title: "Order 12 ready", body: "Table 4" }], ["notification|get_active", {}],
  ["notification|permission_state", {}],
  ["os|platform", {}], ["os|arch", {}], ["os|hostname", {}], ["os|version", {}],
  ["shell|open", { path: "https://orlenta-pos.com/" }],
  ["store|load", { path: "settings.json", defaults: { currency: "EUR" } }],
  ["store|set", { path: "settings.json", key: "printer", value: { kind: "tcp", host: "10.0.0.5" } }],
  ["store|get", { path: "settings.json", key: "printer" }], ["store|entries", { path: "settings.json" }],
  ["store|delete", { path: "settings.json", key: "printer" }], ["store|reset", { path: "settings.json" }],
  ["fs|write_text_file", { path: "note.txt", baseDir: "appdata", data: "till 4" }],
  ["fs|read_text_file", { path: "note.txt", baseDir: "appdata" }], ["fs|read_dir", { path: ".", baseDir: "appdata" }],
  ["fs|open", { path: "note.txt", baseDir: "appdata" }], ["fs|read", { rid: 1, len: 64 }],
  ["fs|read_text_file_lines", { path: "note.txt", baseDir: "appdata" }], ["fs|read_text_file_lines_next", { rid: 2 }],
  ["fs|watch", { paths: ["."], baseDir: "appdata" }], ["fs|unwatch", { rid: 3 }],
  ["http|fetch", { url: "http://127.0.0.1:47321/v1/ping" }], ["http|fetch_send", { rid: 1 }],
  ["http|fetch_read_body", { rid: 1, maxBytes: 65536 }], ["http|fetch_cancel", { rid: 1 }],
  ["process|restart", {}], ["process|exit", { code: 0 }],
];

function logLine(kind, text) {
  const log = document.getElementById("log");
  if (!log) return;
  const item = document.createElement("li");
  item.className = kind;
  item.textContent = `${new Date().toISOString()} ${text}`;
  log.prepend(item);
}

function show(value) {
  if (value instanceof Error) return value.message;
  // Bytes (a Uint8Array) are shown as their numbers.
  return typeof value === "string"
    ? value
    : JSON.stringify(value, (key, v) => (v instanceof Uint8Array ? Array.from(v) : v));
}

async function invoke(command, args) {
  if (!api()) throw new Error("the native bridge is not available");
  return api().core.invoke(command, args);
}

// The ways to stop listening, by event name.
const listening = new Map();

// `onEvent` gets { event, payload }.
async function listen(name, onEvent) {
  if (!api()) {
    logLine("error", `cannot listen to ${name}: the native bridge is not available`);
    return;
  }
  try {
    const unlisten = await api().event.listen(name, onEvent);
    listening.set(name, [...(listening.get(name) || []), unlisten]);
    logLine("ok", `listening to ${name}`);
  } catch (error) {
    logLine("error", `cannot listen to ${name}: ${show(error)}`);
  }
}

async function unlistenAll(name) {
  const stops = listening.get(name) || [];
  listening.delete(name);
  await Promise.all(stops.map((stop) => stop()));
  logLine("ok", `stopped listening to ${name} (${stops.length})`);
}

function startConsole() {
  document.getElementById("console").hidden = false;
  const state = document.getElementById("bridge-state");
  state.textContent = api() ? "bridge ready" : "no native bridge";
  state.classList.toggle("missing", !api());

  const examples = document.getElementById("example");
  EXAMPLES.forEach(([key, args], index) => {
    const option = document.createElement("option");
    option.value = String(index);
    option.textContent = `${key} ${JSON.stringify(args)}`;
    examples.append(option);
  });
  document.getElementById("example-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const [key, args] = EXAMPLES[Number(examples.value)];
    document.getElementById("command").value = `plugin:${key}`;
    document.getElementById("args").value = JSON.stringify(args);
  });

  document.getElementById("call-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const command = document.getElementById("command").value.trim();
    const text = document.getElementById("args").value.trim();
    let args;
    try {
      args = text === "" ? undefined : JSON.parse(text);
    } catch (error) {
      logLine("error", `arguments are not JSON: ${error.message}`);
      return;
    }
    logLine("sent", `${command} ${text}`);
    try {
      logLine("ok", `${command} -> ${show(await invoke(command, args))}`);
    } catch (error) {
      logLine("error", `${command} failed: ${show(error)}`);
    }
  });

  document.getElementById("listen-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const name = document.getElementById("event").value.trim();
    if (event.submitter && event.submitter.value === "unlisten") {
      unlistenAll(name);
    } else {
      listen(name, ({ payload }) => logLine("event", `${name} ${show(payload)}`));
    }
  });
}

function startCustomerDisplay() {
  document.getElementById("customer-display").hidden = false;
  listen("customer-display:message", ({ payload }) => {
    document.getElementById("customer-message").textContent = show(payload);
  });
}

// Tells the native side that the first screen is drawn: after the next two
// animation frames the page has been painted once.
function reportReady() {
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      invoke("app_window_ready", { background: BACKGROUND })
        .then(() => logLine("ok", "app_window_ready -> null"))
        .catch((error) => logLine("error", `app_window_ready failed: ${show(error)}`));
    }),
  );
}

const route = window.location.pathname.replace(/\/+$/, "");
if (route === CUSTOMER_DISPLAY_ROUTE) {
  startCustomerDisplay();
} else {
  startConsole();
}
reportReady();
