/*
 * Routes each native call of a page through the permission check to a service or to the program's
 * own command, and keeps the list of windows that calls and events look up by label. The builder
 * moves its services and hooks into the application and initialises the services; run then marks
 * the main thread and enters the backend's loop, which opens the configured windows and runs the
 * setup hook. Windows are created on the main thread, while the list may be read from other
 * threads under windows_mutex_. That lock is let go before the backend, a service, a hook or a
 * page is called.
 */
#include "framework/core/app.hpp"

#include <algorithm>

#include "framework/core/fault.hpp"

namespace fw {

// Null when the reference has no application, or once the window has left the list after its
// Destroyed event.
std::shared_ptr<Window> WebviewRef::window() const { return app_ ? app_->get_window(label_) : nullptr; }

// Members are initialised in the order the class declares them, so context_ must stay ahead of
// paths_, which reads the identifier from it.
App::App(AppContext context, std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<Service>> core_services,
         std::vector<std::unique_ptr<Service>> services, SetupHook setup,
         std::vector<WindowEventHook> window_event_hooks, InvokeHandler invoke_handler)
    : context_(std::move(context)),
      paths_(context_.identifier),
      backend_(std::move(backend)),
      core_services_(std::move(core_services)),
      services_(std::move(services)),
      setup_(std::move(setup)),
      window_event_hooks_(std::move(window_event_hooks)),
      invoke_handler_(std::move(invoke_handler)) {}

App::~App() = default;

std::vector<std::string_view> App::service_keys() const {
  std::vector<std::string_view> keys;
  keys.reserve(services_.size());
  for (const auto& s : services_) keys.push_back(s->key());
  return keys;
}

std::vector<std::string_view> App::page_start_scripts() const {
  std::vector<std::string_view> scripts;
  if (context_.global_api_scripts) scripts = *context_.global_api_scripts;
  for (const auto& s : services_) {
    if (auto script = s->page_script(); !script.empty()) scripts.push_back(script);
  }
  return scripts;
}

// Core services come first, and the first failure ends the run, leaving the later services
// uninitialised.
std::expected<void, std::string> App::initialize_services() {
  for (auto& s : core_services_) {
    if (auto r = s->initialize(*this); !r) return r;
  }
  for (auto& s : services_) {
    if (auto r = s->initialize(*this); !r) return r;
  }
  return {};
}

std::shared_ptr<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::lock_guard lock(windows_mutex_);
  return windows_;
}

// Creation runs whole on the main thread, so two callers with the same label cannot both pass the
// check before either window is listed.
std::expected<std::shared_ptr<Window>, std::string> App::create_window(WindowConfig config) {
  auto created = run_on_main([&]() -> std::expected<std::shared_ptr<Window>, std::string> {
    if (get_window(config.label)) {
      return std::unexpected("a window with the label `" + config.label + "` already exists");
    }
    auto window = backend_->create_window(*this, config);
    if (!window) return window;
    {
      std::lock_guard lock(windows_mutex_);
      windows_.push_back(*window);
    }
    // The window is already listed here and the mutex is free, so a service may look it up by
    // label; the mutex is not recursive.
    for (auto& s : services_) s->on_window_created(**window);
    return window;
  });
  // Two layers of failure: this one means the job never gave a result because the loop had ended,
  // while the backend's own error or a taken label sits inside *created.
  if (!created) return std::unexpected(created.error());
  return std::move(*created);
}

std::expected<std::vector<Monitor>, std::string> App::available_monitors() {
  return run_on_main([this] { return backend_->monitors(); });
}

std::expected<std::optional<Monitor>, std::string> App::primary_monitor() {
  return run_on_main([this] { return backend_->primary_monitor(); });
}

void App::emit(std::string_view event, const Json& payload) {
  std::string text = dump_compact(payload);
  // windows() gives a copy, so the pages are reached without the lock and a window removed
  // meanwhile stays alive until the loop is done.
  for (const auto& w : windows()) w->emit_to_page(event, text);
}

void App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (auto window = get_window(label)) window->emit_to_page(event, dump_compact(payload));
}

void App::handle_call(NativeCall call) {
  // The framework keeps its own handle on the reply, so that a call the
  // handler releases unanswered can still be answered "not found".
  ReplyChannel own = call.reply;
  // A copy, because call is moved away below while key, name and the last error text still need
  // the command.
  std::string command = call.command;
  if (context_.permissions) {
    // A web view's label is its window's label.
    const std::string& label = call.webview.label();
    auto admitted = admit_call(*context_.permissions, command, label, label, call.origin);
    if (!admitted) {
      own.reject_text(admitted.error());
      return;
    }
    call.acl = std::move(*admitted);
  }
  constexpr std::string_view kPlugin = "plugin:";
  if (command.starts_with(kPlugin)) {
    std::string_view rest = std::string_view(command).substr(kPlugin.size());
    const std::size_t bar = rest.find('|');
    std::string_view key = rest.substr(0, bar);
    // For "plugin:a|b|c" the key is "a" and the name "b". Without a bar the name is empty; the
    // npos case is tested because npos + 1 wraps to 0 and would give the whole text.
    std::string_view name = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    name = name.substr(0, name.find('|'));
    Service* service = find_service(key);
    if (service == nullptr) {
      own.reject_text("plugin " + std::string(key) + " not found");
      return;
    }
    if (service->handle_call(name, call)) return;
    own.reject_text("Command " + std::string(name) + " not found");
    return;
  }
  // A set handler takes the place of the command table, which is then not consulted here.
  const bool handled = invoke_handler_ ? invoke_handler_(std::move(call))
                                       : run_command(commands_ ? commands_->find(command) : nullptr, std::move(call));
  if (handled) return;
  own.reject_text("Command " + command + " not found");
}

bool App::close_resource(std::string_view window, std::uint32_t id) {
  // The services are fixed once the application is built.
  return std::ranges::any_of(services_, [&](const auto& s) { return s->close_resource(window, id); });
}

void App::restart() {
  // Stored before quit, so that code running after the loop has ended finds the request.
  restart_.store(true, std::memory_order_release);
  backend_->quit(0);
}

Service* App::find_service(std::string_view key) const {
  for (const auto* list : {&core_services_, &services_}) {
    for (const auto& s : *list) {
      if (s->key() == key) return s.get();
    }
  }
  return nullptr;
}

void App::window_event(Window& window, const WindowEvent& event) {
  // Services and hooks see a Destroyed event while the window is still listed. The erase may drop
  // its last owner, so window must not be used after it.
  for (auto& s : services_) s->on_window_event(window, event);
  for (auto& hook : window_event_hooks_) hook(window, event);
  if (event.kind == WindowEventKind::Destroyed) {
    bool none_left = false;
    {
      std::lock_guard lock(windows_mutex_);
      std::erase_if(windows_, [&](const auto& w) { return w.get() == &window; });
      none_left = windows_.empty();
    }
    if (none_left) backend_->quit(0);
  }
}

void App::on_loop_ready(const RunEventCallback& on_event) {
  // Windows come before the setup hook, which can thus find them by label; entries with create
  // unset are skipped.
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    if (auto created = create_window(config); !created) {
      raise_fault("failed to create window `" + config.label + "`: " + created.error());
    }
  }
  if (setup_) {
    if (auto r = setup_(*this); !r) {
      raise_fault("Failed to setup app: error encountered during setup hook: " + r.error());
    }
  }
  if (on_event) on_event(*this, RunEvent::Ready);
}

int App::run(RunEventCallback on_event) {
  // Must precede the loop: run_on_main would otherwise post the first window's creation to this
  // very thread and wait for it forever.
  mark_main_thread();
  int code = backend_->run_loop(*this, [this, &on_event] { on_loop_ready(on_event); });
  if (on_event) on_event(*this, RunEvent::Exit);
  for (auto& s : services_) s->on_exit(*this);
  return code;
}

Builder& Builder::core_service(std::unique_ptr<Service> service) {
  core_services_.push_back(std::move(service));
  return *this;
}
Builder& Builder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}
// A second call replaces the earlier hook, whereas services and window event hooks add up.
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  window_event_hooks_.push_back(std::move(hook));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::commands(const CommandSet& table) {
  commands_ = &table;
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(AppContext context,
                                                               std::unique_ptr<Backend> backend) {
  auto app = std::make_unique<App>(std::move(context), std::move(backend), std::move(core_services_),
                                   std::move(services_), std::move(setup_), std::move(window_event_hooks_),
                                   std::move(invoke_handler_));
  // Set before the services initialise, so the table is in place when they receive the
  // application.
  app->commands_ = commands_;
  if (auto r = app->initialize_services(); !r) return std::unexpected(r.error());
  return app;
}

}  // namespace fw
