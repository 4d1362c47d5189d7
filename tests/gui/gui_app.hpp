#pragma once
// The program's start-up on the real GTK backend, with a test page in place of
// the web bundle. The page reports to the test through the command
// "test_report"; the test reads the reports in order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/core/app.hpp"

namespace gui_testing {

struct Report {
  std::string window;
  fw::Json value;
};

class Reports {
 public:
  void push(Report report);
  std::optional<Report> next(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Report> queue_;
};

// Runs the program's builder on its own main thread, with a page that runs
// `main_script` in window "main" and `display_script` in the customer display.
// The application is kept until the process ends, as in the program, since
// the reveal's fallback thread holds it.
class GuiApp {
 public:
  explicit GuiApp(std::string main_script, std::string display_script = "");
  ~GuiApp();

  fw::App& app() { return *app_; }
  Reports& reports() { return *reports_; }
  // Waits for the next report of the page; fails the test when none comes.
  fw::Json next_report(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // True while the reveal's fallback surely has not run yet (a loaded machine
  // may load the page later than that, and then "still hidden" cannot be seen).
  bool before_fallback() const {
    return std::chrono::steady_clock::now() - ready_at_ < std::chrono::milliseconds(2500);
  }
  // Waits until the event loop ended by itself.
  bool wait_for_end(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
  fw::App* app_ = nullptr;
  std::thread loop_;
  std::atomic<bool> ended_{false};
  std::chrono::steady_clock::time_point ready_at_;
};

// Runs a shell command and returns its standard output.
std::string shell(const std::string& command);
// The X window id of the visible window with this exact title, or empty.
std::string visible_window(const std::string& title);
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
// The window's absolute position and size as the X server sees them.
std::optional<Geometry> window_geometry(const std::string& id);
// The colour 40 pixels in from the window's top-left corner, where a centred
// customer display does not cover it, as "srgb(r,g,b)", or empty.
std::string colour_near_corner(const std::string& id);

}  // namespace gui_testing
