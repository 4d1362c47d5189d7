#include "framework/headless/headless_backend.hpp"

#include "framework/core/app.hpp"
#include "framework/headless/headless_window.hpp"

namespace fw {

HeadlessBackend::HeadlessBackend() : monitors_{Monitor{"headless-1", {0, 0}, {1920, 1080}, 1.0}} {}

int HeadlessBackend::run_loop(App& app, std::move_only_function<void()> on_ready) {
  if (loop_started_) loop_started_(app);
  on_ready();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quitting_ || !jobs_.empty(); });
    if (quitting_) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  ended_ = true;
  std::deque<Job> dropped;
  dropped.swap(jobs_);
  lock.unlock();
  dropped.clear();  // abandons the waits of jobs that will never run
  return exit_code_;
}

void HeadlessBackend::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = exit_code;
  wake_.notify_all();
}

bool HeadlessBackend::post(Job job) {
  std::unique_lock lock(mutex_);
  if (ended_) {
    lock.unlock();
    return false;
  }
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

std::expected<std::shared_ptr<Window>, std::string> HeadlessBackend::create_window(App& app,
                                                                                  const WindowConfig& config) {
  if (operation_fails("create")) return std::unexpected(std::string("injected failure: create"));
  return std::make_shared<HeadlessWindow>(app, config, *this);
}

std::vector<Monitor> HeadlessBackend::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Monitor> HeadlessBackend::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void HeadlessBackend::fail_operation(std::string name) {
  std::lock_guard lock(mutex_);
  failing_.insert(std::move(name));
}

bool HeadlessBackend::operation_fails(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return failing_.contains(name);
}

void HeadlessBackend::set_page_event_sink(PageEventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void HeadlessBackend::deliver_page_event(std::string_view label, std::string_view event,
                                         std::string_view payload) const {
  PageEventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  if (sink) sink(label, event, payload);
}

}  // namespace fw
