// The stand-in web application: a console that calls any native command and
// shows the replies and events, and the customer-display screen.

const BACKGROUND = "#F5F5F7";
const CUSTOMER_DISPLAY_ROUTE = "/pos/customer-display";

const bridge = () => window.__ORLENTA__;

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
  return typeof value === "string" ? value : JSON.stringify(value);
}

async function invoke(command, args) {
  const api = bridge();
  if (!api) throw new Error("the native bridge is not available");
  return api.invoke(command, args);
}

// The bridge calls `onEvent` with { event, payload }.
function listen(name, onEvent) {
  const api = bridge();
  if (!api) {
    logLine("error", `cannot listen to ${name}: the native bridge is not available`);
    return;
  }
  api.listen(name, onEvent);
  logLine("ok", `listening to ${name}`);
}

function startConsole() {
  document.getElementById("console").hidden = false;
  const state = document.getElementById("bridge-state");
  state.textContent = bridge() ? "bridge ready" : "no native bridge";
  state.classList.toggle("missing", !bridge());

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
    listen(name, ({ payload }) => logLine("event", `${name} ${show(payload)}`));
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
