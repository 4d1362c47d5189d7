#pragma once
// A running application on the headless backend for tests: its event loop
// runs on a thread of its own (the application's main thread), the data
// folder is a fresh temporary folder, and calls can be made as the page would.

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "framework/core/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/headless/headless_window.hpp"
#include "temp_folder.hpp"

namespace testing_support {

// A temporary HOME for the application's folders, removed at the end.
class TempHome {
 public:
  TempHome() {
    ::setenv("HOME", folder_.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path data_dir(std::string_view identifier) const {
    return folder_.path() / ".local/share" / identifier;
  }

 private:
  TempFolder folder_;
};

inline fw::WindowConfig hidden_main() {
  fw::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Main";
  main.size = fw::Size{1280, 800};
  main.center = true;
  main.visible = false;
  main.background = fw::Rgba{0xF5, 0xF5, 0xF7, 0xFF};
  return main;
}

inline fw::AppContext test_context(std::vector<fw::WindowConfig> windows) {
  fw::AppContext context;
  context.identifier = "com.orlenta.test";
  context.package = fw::PackageDetails{"orlenta-test", fw::Version{1, 0, 23, "", ""}};
  context.windows = std::move(windows);
  return context;
}

class HeadlessApp {
 public:
  // With the test context: window "main", hidden.
  explicit HeadlessApp(fw::Builder builder) : HeadlessApp(std::move(builder), test_context({hidden_main()})) {}
  HeadlessApp(fw::Builder builder, fw::AppContext context, std::vector<fw::Monitor> monitors = {}) {
    auto backend = std::make_unique<fw::HeadlessBackend>();
    backend_ = backend.get();
    if (!monitors.empty()) backend_->set_monitors(std::move(monitors));
    auto built = builder.build(std::move(context), std::move(backend));
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
    std::promise<void> ready;
    auto started = ready.get_future();
    loop_ = std::thread([this, &ready] {
      exit_code_ = app_->run([&ready](fw::App&, fw::RunEvent event) {
        if (event == fw::RunEvent::Ready) ready.set_value();
      });
    });
    started.wait();
  }
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;
  ~HeadlessApp() {
    app_->exit(0);
    if (loop_.joinable()) loop_.join();
  }

  fw::App& app() { return *app_; }
  fw::HeadlessBackend& backend() { return *backend_; }
  std::shared_ptr<fw::HeadlessWindow> window(std::string_view label) {
    return std::dynamic_pointer_cast<fw::HeadlessWindow>(app_->get_window(label));
  }
  // Waits until the event loop has ended by itself (the last window closed).
  bool wait_for_end(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!app_->post([] {})) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits for the event loop to end by itself and returns its exit code.
  int join() {
    loop_.join();
    return exit_code_;
  }

  // Sends a call as the page of `window`, loaded from the program's own
  // scheme, would, without waiting: `reply` gets its answer. Calls sent one
  // after the other reach the program in that order, as a page's do.
  void send(std::string window, std::string command, fw::Json args, fw::ReplyChannel reply) {
    fw::NativeCall call;
    call.command = std::move(command);
    call.body = std::move(args);
    call.webview = fw::WebviewRef(app_.get(), std::move(window));
    call.origin = fw::CallOrigin::local();
    call.reply = std::move(reply);
    app_->post([this, call = std::move(call)]() mutable { app_->handle_call(std::move(call)); });
  }

  // Sends a call as `send` does and waits for its reply.
  fw::Reply call(std::string window, std::string command, fw::Json args = fw::Json::object()) {
    auto promise = std::make_shared<std::promise<fw::Reply>>();
    auto future = promise->get_future();
    send(std::move(window), std::move(command), std::move(args),
         fw::ReplyChannel(
             std::make_shared<fw::ReplyTarget>([promise](fw::Reply reply) { promise->set_value(std::move(reply)); })));
    return future.get();
  }

 private:
  fw::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
  std::thread loop_;
  int exit_code_ = 0;
};

}  // namespace testing_support
