#pragma once
// The GTK 3 + WebKitGTK backend: real windows with a web view each, loading
// the program's own scheme, with the page's native-call channel.

#include <deque>
#include <mutex>
#include <string>

#include "framework/core/backend.hpp"
#include "framework/gtk/desktop_notifications.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace fw::gtk {

class GtkBackend : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  int run_loop(App& app, std::move_only_function<void()> on_ready) override;
  void quit(int exit_code) override;
  bool post(Job job) override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(App& app, const WindowConfig& config) override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  std::expected<Position, std::string> cursor_position() override;
  void show_message(Window* parent, MessageDialog dialog, MessageAnswer done) override;
  void show_file_chooser(Window* parent, FileDialog dialog, FileAnswer done) override;
  Notifier& notifier() override { return notifier_; }

  // The key every call of this run's pages must carry.
  const std::string& invoke_key() const noexcept { return invoke_key_; }
  App* app() const noexcept { return app_; }

 private:
  static int drain_jobs(void* self);
  static int quit_loop(void* self);

  std::string invoke_key_;
  DBusNotifier notifier_;
  App* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool drain_scheduled_ = false;
  bool ended_ = false;
  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace fw::gtk
