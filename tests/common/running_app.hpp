#pragma once
// An application on the headless backend whose event loop runs on a thread of
// the test (that thread is the application's main thread).

#include <future>
#include <memory>
#include <thread>

#include "framework/core/app.hpp"
#include "framework/headless/headless_backend.hpp"

namespace testing_support {

inline fw::AppContext test_context() {
  fw::AppContext context;
  context.product_name = "Test";
  context.identifier = "com.orlenta.test";
  context.package = fw::PackageDetails{"test", fw::Version{1, 2, 3, "", ""}};
  fw::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.visible = false;
  context.windows.push_back(main);
  return context;
}

class RunningApp {
 public:
  explicit RunningApp(fw::Builder builder, fw::AppContext context = test_context()) {
    auto backend = std::make_unique<fw::HeadlessBackend>();
    backend_ = backend.get();
    auto built = builder.build(std::move(context), std::move(backend));
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
    std::promise<void> ready;
    auto ready_future = ready.get_future();
    loop_ = std::thread([this, &ready] {
      exit_code_ = app_->run([&ready](fw::App&, fw::RunEvent event) {
        if (event == fw::RunEvent::Ready) ready.set_value();
      });
    });
    ready_future.wait();
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
  ~RunningApp() {
    app_->exit(0);
    loop_.join();
  }

  fw::App& app() { return *app_; }
  fw::HeadlessBackend& backend() { return *backend_; }
  // Waits for the event loop to end by itself and returns its exit code.
  int join() {
    loop_.join();
    loop_ = std::thread([] {});
    return exit_code_;
  }

 private:
  fw::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
  std::thread loop_;
  int exit_code_ = -1;
};

}  // namespace testing_support
