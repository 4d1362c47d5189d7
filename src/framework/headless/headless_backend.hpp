#pragma once
// The in-memory backend: an event loop on a job queue, windows that keep their
// state in memory, configurable monitors, and failures that tests can inject.
// Used by the tests and by the headless driver.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/core/backend.hpp"

namespace fw {

class HeadlessWindow;

// Receives every event sent to a page: window label, event name, payload JSON.
using PageEventSink = std::function<void(std::string_view label, std::string_view event, std::string_view payload)>;

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();

  int run_loop(App& app, std::move_only_function<void()> on_ready) override;
  void quit(int exit_code) override;
  bool post(Job job) override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(App& app, const WindowConfig& config) override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;

  void set_page_event_sink(PageEventSink sink);
  // Set before the loop runs.
  void set_loop_started(std::function<void(App&)> hook) { loop_started_ = std::move(hook); }

  // Any thread.
  void set_monitors(std::vector<Monitor> monitors);
  // Makes every later window operation of this name fail ("show", "set_focus", ...).
  void fail_operation(std::string name);
  bool operation_fails(std::string_view name) const;

  void deliver_page_event(std::string_view label, std::string_view event, std::string_view payload) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool quitting_ = false;
  bool ended_ = false;
  int exit_code_ = 0;
  std::vector<Monitor> monitors_;
  std::set<std::string, std::less<>> failing_;
  PageEventSink sink_;
  std::function<void(App&)> loop_started_;
};

}  // namespace fw
