#pragma once
// The program's start-up on the real GTK backend, with a test page in place of
// the web bundle or with the bundle itself. A page reports to the test through
// the command "test_report"; the test reads the reports in order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/core/app.hpp"
#include "framework/core/assets.hpp"
#include "temp_folder.hpp"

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

// Calls of the page's command "test_hold", kept unanswered until the test
// answers them, oldest first.
class HeldCalls {
 public:
  void hold(fw::ReplyChannel reply);
  // Answers the oldest held call with `value`; false when none is held.
  bool answer_oldest(const fw::Json& value);
  std::size_t size();

 private:
  std::mutex mutex_;
  std::deque<fw::ReplyChannel> held_;
};

// How long a test waits for the program to start and its page to report, or
// for a window to show. A start under the sanitizer spends seconds of CPU in
// the software GL that GTK starts; beside other window tests on two busy cores
// that took most of a minute. These waits only end a program that never gets
// there.
inline constexpr std::chrono::seconds kStartLimit{120};

// Selects the program's own web bundle in place of the test page.
struct RealPage {};

// Runs the program's builder on its own main thread, with a page that runs
// `main_script` in window "main" and `display_script` in the customer display.
// The application is kept until the process ends, as in the program, since
// the reveal's fallback thread holds it.
class GuiApp {
 public:
  explicit GuiApp(std::string main_script, std::string display_script = "");
  explicit GuiApp(RealPage);
  ~GuiApp();

  fw::App& app() { return *app_; }
  // The program's HOME, where its data and cache folders are.
  const std::filesystem::path& home() const { return home_.path(); }
  Reports& reports() { return *reports_; }
  HeldCalls& held() { return *held_; }
  // Waits for the next report of the page; fails the test when none comes.
  fw::Json next_report(std::chrono::milliseconds limit = kStartLimit);
  // True while the reveal's fallback surely has not run yet: its clock starts
  // after this object's (a loaded machine may load the page later than that,
  // and then "still hidden" cannot be seen).
  bool before_fallback() const {
    return std::chrono::steady_clock::now() - created_at_ < std::chrono::milliseconds(2500);
  }
  // Waits until the event loop ended by itself.
  bool wait_for_end(std::chrono::milliseconds limit);

  // Test-only routes into the web view of the window titled `title`, as the
  // page itself cannot be changed for the test. Both answer false when there
  // is no such window.
  // Records the page's content-security violations from the next load on (in
  // `window.__violations`), and reloads the page.
  bool record_violations_and_reload(const std::string& title);
  // Evaluates `expression` in the page and answers its value, sent back
  // through the page's own bridge; nothing when the page did not answer. A
  // loaded machine may take many seconds to run the script and send it back.
  std::optional<fw::Json> read_page(const std::string& title, const std::string& expression,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  explicit GuiApp(std::shared_ptr<fw::AssetResolver> page);
  // Runs `job` with the window's web view (a WebKitWebView*) on the main thread.
  bool with_web_view(const std::string& title, std::function<void(void*)> job);

  const std::chrono::steady_clock::time_point created_at_ = std::chrono::steady_clock::now();
  // The program's HOME; it outlives the event loop.
  testing_support::TempFolder home_{"orlenta-gui"};
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
  std::shared_ptr<HeldCalls> held_ = std::make_shared<HeldCalls>();
  fw::App* app_ = nullptr;
  std::thread loop_;
  std::atomic<bool> ended_{false};
  std::uint64_t reads_ = 0;
};

// The main window's title.
inline constexpr const char* kMainTitle = "Orlenta POS";

// Waits until `check` holds, for at most `limit`.
template <class F>
bool eventually(F check, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

// Runs a shell command and returns its standard output.
std::string shell(const std::string& command);
// The X window id of the visible window with this exact title, or empty.
std::string visible_window(const std::string& title);
// The same, asked again until `patience` runs out: a window is revealed some
// time after the call that asks for it, and a search that meets a popup
// closing at that moment finds nothing. Empty when none shows in time.
std::string shown_window(const std::string& title, std::chrono::milliseconds patience = kStartLimit);
// Asks the window manager to close the window, as its close button does:
// the window gets the manager's request to close, whatever has the focus.
bool close_through_window_manager(const std::string& id);
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
// The window's absolute position and size as the X server sees them.
std::optional<Geometry> window_geometry(const std::string& id);
// The colour 40 pixels in from the window's top-left corner, where a centred
// customer display does not cover it, as "srgb(r,g,b)", or empty.
std::string colour_near_corner(const std::string& id);

}  // namespace gui_testing
