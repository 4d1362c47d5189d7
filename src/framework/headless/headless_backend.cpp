/*
 * Stands in for a desktop without a display: jobs run one at a time on the thread inside run_loop,
 * dialogs take answers queued beforehand, and notifications are only recorded. Other threads may
 * post jobs or quit, so the backend's queues and settings sit behind one mutex, and the notifier's
 * lists behind its own. Jobs, dialog answers and the page event sink are called with the backend's
 * mutex released, so they can call back into it.
 */
#include "framework/headless/headless_backend.hpp"

#include <utility>

#include "framework/core/app.hpp"
#include "framework/headless/headless_window.hpp"

namespace fw {

HeadlessBackend::HeadlessBackend() : monitors_{Monitor{"headless-1", {0, 0}, {1920, 1080}, 1.0}} {}

int HeadlessBackend::run_loop(App& app, std::move_only_function<void()> on_ready) {
  // Runs before on_ready and before the first job; jobs posted by either call wait in the queue.
  if (loop_started_) loop_started_(app);
  on_ready();
  std::unique_lock lock(mutex_);
  for (;;) {
    // The predicate also sees a quit or a job that came before the wait. Quitting is tested first,
    // so jobs still queued then do not run.
    wake_.wait(lock, [&] { return quitting_ || !jobs_.empty(); });
    if (quitting_) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    // Destroys the job's captures while the mutex is free, since their destructors may post or
    // quit.
    job = nullptr;
    lock.lock();
  }
  // Set under the same lock that empties the queue, so no job can slip in after the swap and stay
  // there.
  ended_ = true;
  std::deque<Job> dropped;
  dropped.swap(jobs_);
  lock.unlock();
  dropped.clear();  // abandons the waits of jobs that will never run
  return exit_code_;
}

void HeadlessBackend::quit(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    // The first call fixes the exit code: after quit(2), quit(0) changes nothing and does not run
    // the hook again.
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = exit_code;
    wake_.notify_all();
  }
  if (quit_hook_) quit_hook_();
}

bool HeadlessBackend::post(Job job) {
  std::unique_lock lock(mutex_);
  // Refusal starts when the loop has ended, not at quit: a job posted in between gets true but is
  // dropped without running.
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

void HeadlessBackend::show_message(Window* parent, MessageDialog dialog, MessageAnswer done) {
  // Used when no answer is queued. With a single false queued, the first dialog is refused and the
  // second accepted.
  bool accepted = true;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(ShownDialog{parent ? parent->label() : std::string(), std::move(dialog)});
    if (!message_answers_.empty()) {
      accepted = message_answers_.front();
      message_answers_.pop_front();
    }
  }
  done(accepted);
}

void HeadlessBackend::show_file_chooser(Window* parent, FileDialog dialog, FileAnswer done) {
  // Stays empty when no answer is queued, so the callback then receives no paths.
  std::vector<std::string> chosen;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(ShownDialog{parent ? parent->label() : std::string(), std::move(dialog)});
    if (!file_answers_.empty()) {
      chosen = std::move(file_answers_.front());
      file_answers_.pop_front();
    }
  }
  done(std::move(chosen));
}

std::expected<std::uint32_t, std::string> HeadlessNotifier::notify(const Notification& notification) {
  std::lock_guard lock(mutex_);
  shown_.push_back(notification);
  // The id is the count after the append: the first notification gets 1 and sits at index 0 of the
  // list.
  return static_cast<std::uint32_t>(shown_.size());
}

std::expected<void, std::string> HeadlessNotifier::close(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  closed_.push_back(id);
  return {};
}

std::vector<std::uint32_t> HeadlessNotifier::take_closed() {
  std::lock_guard lock(mutex_);
  // Empties the list as it reads it, so each recorded closing is reported once; ids passed to
  // close() go to a separate list.
  return std::exchange(closed_by_desktop_, {});
}

std::vector<Notification> HeadlessNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<std::uint32_t> HeadlessNotifier::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void HeadlessNotifier::desktop_closes(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  closed_by_desktop_.push_back(id);
}

bool HeadlessNotifier::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

void HeadlessNotifier::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void HeadlessBackend::answer_next_message(bool accepted) {
  std::lock_guard lock(mutex_);
  message_answers_.push_back(accepted);
}

void HeadlessBackend::answer_next_file_chooser(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  file_answers_.push_back(std::move(paths));
}

std::vector<ShownDialog> HeadlessBackend::shown_dialogs() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::expected<Position, std::string> HeadlessBackend::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

void HeadlessBackend::set_cursor_position(Position position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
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
  // The lookup does not use the name up, so a failing operation keeps failing on later calls.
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
    // Copied so that the call needs no lock; a sink replaced meanwhile may still receive this
    // event.
    sink = sink_;
  }
  if (sink) sink(label, event, payload);
}

}  // namespace fw
