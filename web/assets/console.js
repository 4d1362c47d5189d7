// The stand-in web application: a console that calls any native command and
// shows the replies and events, and the customer-display screen. It talks to
// the program through the global API object `window.orlenta`.

const BACKGROUND = "#F5F5F7";
const CUSTOMER_DISPLAY_ROUTE = "/pos/customer-display";

const api = () => window.orlenta;

// The commands to try, by area, each with an example of its arguments: every
// command of the program's table once (the table's test holds the list to it)
// and examples of the framework services' commands (docs/page-api.md has every
// argument). An example may carry a note on why it is refused as it stands.
const COMMANDS_URL = "/assets/commands.json";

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

// Fills the picker with the examples by area, and the command field's
// suggestions with their names; picking an example fills in the call.
async function offerCommands() {
  let areas;
  try {
    const reply = await fetch(COMMANDS_URL);
    if (!reply.ok) throw new Error(`${reply.status} ${reply.statusText}`);
    areas = await reply.json();
  } catch (error) {
    logLine("error", `cannot load the commands to try: ${show(error)}`);
    return;
  }
  const picker = document.getElementById("example");
  const examples = [];
  for (const { area, examples: entries } of areas) {
    const group = document.createElement("optgroup");
    group.label = area;
    for (const [command, args, note] of entries) {
      const option = document.createElement("option");
      option.value = String(examples.length);
      option.dataset.command = command;
      option.textContent = `${command} ${JSON.stringify(args)}${note ? ` (${note})` : ""}`;
      group.append(option);
      examples.push([command, args]);
    }
    picker.append(group);
  }
  for (const command of new Set(examples.map(([name]) => name))) {
    const name = document.createElement("option");
    name.value = command;
    document.getElementById("known-commands").append(name);
  }
  picker.addEventListener("change", () => {
    const [command, args] = examples[Number(picker.value)];
    document.getElementById("command").value = command;
    document.getElementById("args").value = JSON.stringify(args);
  });
}

function startConsole() {
  document.getElementById("console").hidden = false;
  const state = document.getElementById("bridge-state");
  state.textContent = api() ? "bridge ready" : "no native bridge";
  state.classList.toggle("missing", !api());

  offerCommands();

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

// Tells the native side that the first screen is built. "main" stays hidden
// until then, and a hidden web view draws no frames, so waiting for a painted
// frame would wait for the native side's fallback instead.
function reportReady() {
  invoke("app_window_ready", { background: BACKGROUND })
    .then(() => logLine("ok", "app_window_ready -> null"))
    .catch((error) => logLine("error", `app_window_ready failed: ${show(error)}`));
}

const route = window.location.pathname.replace(/\/+$/, "");
if (route === CUSTOMER_DISPLAY_ROUTE) {
  startCustomerDisplay();
} else {
  startConsole();
}
reportReady();
