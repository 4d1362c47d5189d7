#pragma once
// What the application needs of a windowing backend (GTK or headless).

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/dialogs.hpp"
#include "framework/core/geometry.hpp"
#include "framework/core/notifier.hpp"
#include "framework/core/runtime.hpp"
#include "framework/core/window.hpp"

namespace fw {

class App;

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the event loop on the calling thread, which is the main thread; calls
  // `on_ready` once the loop runs; returns the exit code when the loop ends.
  virtual int run_loop(App& app, std::move_only_function<void()> on_ready) = 0;
  // Ends the loop; any thread.
  virtual void quit(int exit_code) = 0;
  // Runs `job` on the main thread; any thread. False (the job destroyed unrun)
  // once the loop has ended.
  virtual bool post(Job job) = 0;

  // Main thread only.
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(App& app,
                                                                           const WindowConfig& config) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // Where the mouse pointer is, in physical pixels of the screen.
  virtual std::expected<Position, std::string> cursor_position() = 0;

  // Shows a dialog over `parent` (none: no parent) and answers once, on the
  // main thread, when the user has chosen. Main thread only.
  virtual void show_message(Window* parent, MessageDialog dialog, MessageAnswer done) = 0;
  virtual void show_file_chooser(Window* parent, FileDialog dialog, FileAnswer done) = 0;
  // The desktop's notifications; any thread.
  virtual Notifier& notifier() = 0;
};

// The backend of this executable (each executable links one backend).
std::unique_ptr<Backend> make_backend();

}  // namespace fw
