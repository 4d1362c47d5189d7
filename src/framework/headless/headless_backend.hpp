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
#include <variant>
#include <vector>

#include "framework/core/backend.hpp"

namespace fw {

class HeadlessWindow;

// Keeps the notifications it is asked to show, numbered from 1.
class HeadlessNotifier : public Notifier {
 public:
  std::expected<std::uint32_t, std::string> notify(const Notification& notification) override;
  std::expected<void, std::string> close(std::uint32_t id) override;
  std::vector<std::uint32_t> take_closed() override;
  bool available() override;

  // Any thread: what was shown and closed, the desktop closing one by itself,
  // and a desktop without a notification service (`available` false).
  std::vector<Notification> shown() const;
  std::vector<std::uint32_t> closed() const;
  void desktop_closes(std::uint32_t id);
  void set_available(bool available);

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
  std::vector<std::uint32_t> closed_;
  std::vector<std::uint32_t> closed_by_desktop_;
  bool available_ = true;
};

// A dialog the headless backend was asked to show, and over which window.
struct ShownDialog {
  std::string parent;  // empty: none
  std::variant<MessageDialog, FileDialog> dialog;
};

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
  std::expected<Position, std::string> cursor_position() override;
  // Dialogs are answered at once from the script below; with nothing
  // scripted a message is accepted and a file chooser cancelled.
  void show_message(Window* parent, MessageDialog dialog, MessageAnswer done) override;
  void show_file_chooser(Window* parent, FileDialog dialog, FileAnswer done) override;
  HeadlessNotifier& notifier() override { return notifier_; }

  // Any thread: the answers of the next dialogs, in order, and what was shown.
  void answer_next_message(bool accepted);
  void answer_next_file_chooser(std::vector<std::string> paths);
  std::vector<ShownDialog> shown_dialogs() const;

  void set_page_event_sink(PageEventSink sink);
  // Set before the loop runs.
  void set_loop_started(std::function<void(App&)> hook) { loop_started_ = std::move(hook); }
  // Runs once, in `quit`, when the loop is told to end.
  void set_quit_hook(std::function<void()> hook) { quit_hook_ = std::move(hook); }

  // Any thread.
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor_position(Position position);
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
  Position cursor_;
  std::set<std::string, std::less<>> failing_;
  PageEventSink sink_;
  std::deque<bool> message_answers_;
  std::deque<std::vector<std::string>> file_answers_;
  std::vector<ShownDialog> shown_;
  HeadlessNotifier notifier_;
  std::function<void(App&)> loop_started_;
  std::function<void()> quit_hook_;
};

}  // namespace fw
