#pragma once
// The application handle: managed states, windows and monitors, events to the
// pages, the main-thread executor, paths, and the road of every native call.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "framework/core/backend.hpp"
#include "framework/core/call.hpp"
#include "framework/core/command.hpp"
#include "framework/core/job_result.hpp"
#include "framework/core/package.hpp"
#include "framework/core/paths.hpp"
#include "framework/core/service.hpp"
#include "framework/core/state.hpp"
#include "framework/core/thread.hpp"
#include "framework/core/window.hpp"

namespace fw {

class App;

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using WindowEventHook = std::function<void(Window&, const WindowEvent&)>;
using InvokeHandler = std::function<bool(NativeCall)>;

enum class RunEvent { Ready, Exit };
using RunEventCallback = std::function<void(App&, RunEvent)>;

inline constexpr std::string_view kLoopEnded = "the event loop has ended";

class App {
  friend class Builder;

 public:
  App(AppContext context, std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<Service>> core_services,
      std::vector<std::unique_ptr<Service>> services, SetupHook setup,
      std::vector<WindowEventHook> window_event_hooks, InvokeHandler invoke_handler);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // Managed states by type; the first registration wins.
  template <class T>
  bool manage(T value) {
    return states_.manage(std::make_shared<T>(std::move(value)));
  }
  template <class T>
  bool manage_shared(std::shared_ptr<T> value) {
    return states_.manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }

  const AppContext& context() const noexcept { return context_; }
  const PackageDetails& package_info() const noexcept { return context_.package; }
  const PathResolver& path() const noexcept { return paths_; }
  // The windowing backend, for the services that show native UI.
  Backend& backend() const noexcept { return *backend_; }

  // Windows, by label.
  std::shared_ptr<Window> get_window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  std::expected<std::shared_ptr<Window>, std::string> create_window(WindowConfig config);
  std::expected<std::vector<Monitor>, std::string> available_monitors();
  std::expected<std::optional<Monitor>, std::string> primary_monitor();

  // Sends an event with a JSON payload to the pages of every window; any thread.
  void emit(std::string_view event, const Json& payload);
  // The same for the page of one window; a window that is not there gets nothing.
  void emit_to(std::string_view label, std::string_view event, const Json& payload);

  // Main-thread executor. `post` runs a job later; `run_on_main` runs it and
  // waits for it (inline when called on the main thread); both fail once the
  // loop has ended.
  bool post(Job job) { return backend_->post(std::move(job)); }
  template <class F>
  auto run_on_main(F job) -> std::expected<
      std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate, std::invoke_result_t<F&>>,
      std::string> {
    using R = std::invoke_result_t<F&>;
    using Out = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto call = [&job]() -> Out {
      if constexpr (std::is_void_v<R>) {
        job();
        return std::monostate{};
      } else {
        return job();
      }
    };
    if (is_main_thread()) return call();
    auto [promise, future] = make_result_channel<Out>();
    bool posted = backend_->post([call, promise = std::move(promise)]() mutable { promise.fulfil(call()); });
    if (!posted) return std::unexpected(std::string(kLoopEnded));
    auto result = future.wait();
    if (!result) return std::unexpected(std::string(kLoopEnded));
    return std::move(*result);
  }

  // The services registered with the builder, in order (the framework's own
  // core services are not among them).
  template <class S>
  S* service() const {
    for (const auto& s : services_) {
      if (auto* typed = dynamic_cast<S*>(s.get())) return typed;
    }
    return nullptr;
  }
  std::vector<std::string_view> service_keys() const;
  // Closes the resource `id` of `window`'s page in the service that holds it;
  // false when no service holds one. Any thread.
  bool close_resource(std::string_view window, std::uint32_t id);
  // What every page of the program's own scheme runs at its start, in order:
  // the context's global API scripts, then the services' page scripts.
  std::vector<std::string_view> page_start_scripts() const;

  // Entry of every native call of the pages; main thread. Checks the call
  // against the context's permission tables, routes service commands
  // ("plugin:<service>|<command>"), and runs the program's own commands from
  // its command table, or hands them to the native-call handler when one is
  // set (a program's tests stand there between the page and the table).
  void handle_call(NativeCall call);

  // Whether the program's command `command` reads its arguments straight
  // from their text (its row says so): the bridges then keep them as text
  // (ArgsText) instead of building their value.
  bool keeps_args_text(std::string_view command) const {
    const CommandEntry* entry = commands_ ? commands_->find(command) : nullptr;
    return entry != nullptr && entry->reads_args_text;
  }

  // Backends report window events here; main thread.
  void window_event(Window& window, const WindowEvent& event);

  // Runs the event loop on the calling thread until it ends; returns the exit code.
  int run(RunEventCallback on_event);
  // Ends the event loop with `code`; any thread.
  void exit(int code) { backend_->quit(code); }
  // Ends the event loop like `exit(0)` and asks for the program to be started
  // again once this run has ended the way it always ends; any thread.
  void restart();
  bool restart_requested() const noexcept { return restart_.load(std::memory_order_acquire); }

  // Services' initialisation, run by the builder in order of registration.
  std::expected<void, std::string> initialize_services();

 private:
  void on_loop_ready(const RunEventCallback& on_event);
  Service* find_service(std::string_view key) const;

  AppContext context_;
  PathResolver paths_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Service>> core_services_;
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  std::vector<WindowEventHook> window_event_hooks_;
  InvokeHandler invoke_handler_;
  const CommandSet* commands_ = nullptr;
  StateRegistry states_;
  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::atomic<bool> restart_{false};
};

class Builder {
 public:
  // The framework's own services (events, application facts, paths, windows,
  // web views), which the page reaches like the registered ones.
  Builder& core_service(std::unique_ptr<Service> service);
  Builder& service(std::unique_ptr<Service> service);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  // The program's own commands; the table outlives the application.
  Builder& commands(const CommandSet& table);

  // Builds the application and initialises the services in order of
  // registration. The error says why the application could not be built.
  std::expected<std::unique_ptr<App>, std::string> build(AppContext context, std::unique_ptr<Backend> backend);

  const std::vector<std::unique_ptr<Service>>& services() const noexcept { return services_; }

 private:
  std::vector<std::unique_ptr<Service>> core_services_;
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  std::vector<WindowEventHook> window_event_hooks_;
  InvokeHandler invoke_handler_;
  const CommandSet* commands_ = nullptr;
};

}  // namespace fw
