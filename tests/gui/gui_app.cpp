/*
 * Runs the program on a thread of its own and lets the test thread steer it. Commands from the
 * page pass into mutex-guarded queues, which the test thread empties, waiting for reports with a
 * time limit. In the other direction, a job for a web view is posted to the main loop and waited
 * for. Windows are also examined and closed from outside, through X tools and Xlib. The main
 * function adds a listener that ends the whole process at the first failure.
 */
#include "gui/gui_app.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "app/command_table.hpp"
#include "app/context.hpp"
#include "app/run.hpp"
#include "framework/core/assets.hpp"

namespace gui_testing {
namespace {

class TestPage : public fw::AssetResolver {
 public:
  TestPage(std::string main_script, std::string display_script)
      : main_script_(std::move(main_script)), display_script_(std::move(display_script)) {}
  // The path is ignored: each request gets the same document, and its script picks a branch by
  // location. Both scripts are pasted in as they are, so neither may contain a closing script tag.
  fw::SchemeResponse serve(std::string_view) const override {
    fw::SchemeResponse response;
    response.mime_type = "text/html";
    response.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>test page</title></head>"
                    "<body><script>\n"
                    "const api = window.__ORLENTA__;\n"
                    "const report = (value) => api.invoke('test_report', { value: value });\n"
                    "if (location.pathname === '/index.html') {\n" +
                    main_script_ + "\n} else {\n" + display_script_ + "\n}\n</script></body></html>";
    return response;
  }

 private:
  std::string main_script_;
  std::string display_script_;
};

// "test_bytes": answers bytes given as `hex`, or `repeat` bytes of the
// pattern i * 7 + i / 256; with `header` (an object) the bytes are its
// "data". With `fail` the call is answered that error instead, and then once
// more with the bytes: whether that second answer was taken is reported.
void answer_bytes(const fw::NativeCall& call, Reports& reports) {
  const auto& args = std::get<fw::Json>(call.body);
  std::vector<std::uint8_t> bytes;
  if (args.contains("repeat")) {
    const std::size_t count = args["repeat"].get<std::size_t>();
    bytes.reserve(count);
    // The i / 256 term keeps neighbouring blocks of 256 bytes different: byte 0 is 0, but byte 256
    // is 1792 + 1, which is 1 after the cast. A lost or swapped block therefore shows.
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 + i / 256));
  } else {
    const std::string hex = args.value("hex", std::string());
    // An odd last digit is dropped: "0aff1" gives the bytes 10 and 255.
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(at, 2), nullptr, 16)));
    }
  }
  const std::string header = args.contains("header") ? args["header"].dump() : std::string();
  if (!args.contains("fail")) {
    call.reply.resolve_bytes(std::move(bytes), header);
    return;
  }
  call.reply.reject_text(args["fail"].get<std::string>());
  const bool taken = call.reply.resolve_bytes(std::move(bytes), header);
  reports.push(Report{"native", fw::Json{{"second_answer_taken", taken}}});
}

}  // namespace

void Reports::push(Report report) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(report));
  arrived_.notify_all();
}

std::optional<Report> Reports::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, limit, [&] { return !queue_.empty(); })) return std::nullopt;
  Report report = std::move(queue_.front());
  queue_.pop_front();
  return report;
}

void HeldCalls::hold(fw::ReplyChannel reply) {
  std::lock_guard lock(mutex_);
  held_.push_back(std::move(reply));
}

bool HeldCalls::answer_oldest(const fw::Json& value) {
  // The channel is moved out under the lock and answered after its release, so hold() on another
  // thread is not blocked while resolve runs. The result is also false when resolve itself answers
  // false.
  fw::ReplyChannel reply;
  {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    reply = std::move(held_.front());
    held_.pop_front();
  }
  return reply.resolve(value);
}

std::size_t HeldCalls::size() {
  std::lock_guard lock(mutex_);
  return held_.size();
}

GuiApp::GuiApp(std::string main_script, std::string display_script)
    : GuiApp(std::make_shared<TestPage>(std::move(main_script), std::move(display_script))) {}

GuiApp::GuiApp(RealPage) : GuiApp(std::shared_ptr<fw::AssetResolver>()) {}

// HOME and the XDG variables are changed before the context is built, so folders looked up through
// them fall inside the temporary home. The constructor returns once the loop has reported Ready,
// so tests can post jobs right away.
GuiApp::GuiApp(std::shared_ptr<fw::AssetResolver> page) {
  ::setenv("HOME", home_.path().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");

  fw::AppContext context = app::build_context();
  if (page) context.assets = std::move(page);
  // The test page's commands, granted to both windows like the program's own commands.
  auto& allowed = context.permissions->allowed_commands;
  allowed["test_report"] = allowed["test_hold"] = allowed["test_bytes"] = allowed.at("print_raw");
  fw::Builder builder = app::make_builder(context);
  // The handler holds its own shared pointers rather than this, because the application is kept
  // beyond the life of this object.
  builder.invoke_handler([reports = reports_, held = held_](fw::NativeCall call) {
    if (call.command == "test_hold") {
      held->hold(std::move(call.reply));
      return true;
    }
    if (call.command == "test_bytes") {
      answer_bytes(call, *reports);
      return true;
    }
    if (call.command != "test_report") return app::dispatch_command(std::move(call));
    const auto& body = std::get<fw::Json>(call.body);
    reports->push(Report{call.webview.label(), body.contains("value") ? body["value"] : fw::Json()});
    // Answered after the push, so a page that awaits one report before sending the next keeps them
    // in order.
    call.reply.resolve_null();
    return true;
  });
  auto built = builder.build(std::move(context), fw::make_backend());
  if (!built) throw std::runtime_error(built.error());
  app_ = built->release();
  std::promise<void> ready;
  auto started = ready.get_future();
  loop_ = std::thread([this, &ready] {
    app_->run([&ready](fw::App&, fw::RunEvent event) {
      if (event == fw::RunEvent::Ready) ready.set_value();
    });
    ended_ = true;
  });
  started.wait();
}

GuiApp::~GuiApp() {
  app_->exit(0);
  // The join must come before the members are destroyed, since the loop thread still writes ended_
  // and the program still uses the temporary home. It also returns when the loop had already ended
  // by itself.
  loop_.join();
}

fw::Json GuiApp::next_report(std::chrono::milliseconds limit) {
  auto report = reports_->next(limit);
  if (!report) {
    ADD_FAILURE() << "the page sent no report";
    return fw::Json();
  }
  return report->value;
}

bool GuiApp::wait_for_end(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ended_;
}

// Blocks until the job has run or been discarded, so a job may refer to the caller's local
// variables. It is meant for the test thread: the main loop has to be free to run the job.
bool GuiApp::with_web_view(const std::string& title, std::function<void(void*)> job) {
  std::promise<bool> done;
  auto found = done.get_future();
  bool posted = app_->post([title, job = std::move(job), done = std::move(done)]() mutable {
    WebKitWebView* view = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at != nullptr && view == nullptr; at = at->next) {
      const gchar* name = gtk_window_get_title(GTK_WINDOW(at->data));
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
      if (name != nullptr && title == name && child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
        view = WEBKIT_WEB_VIEW(child);
      }
    }
    g_list_free(windows);
    if (view != nullptr) job(view);
    done.set_value(view != nullptr);
  });
  if (!posted) return false;
  try {
    // A job destroyed unrun takes its promise with it, and get() then throws broken_promise.
    return found.get();
  } catch (const std::future_error&) {
    return false;  // the loop ended before it ran the job
  }
}

bool GuiApp::record_violations_and_reload(const std::string& title) {
  return with_web_view(title, [](void* view) {
    auto* web_view = static_cast<WebKitWebView*>(view);
    // Injected at document start, the listener is in place before the page's own scripts run, and
    // each load begins with an empty list. Call this once for a web view: a second script would
    // record each violation twice.
    WebKitUserScript* script = webkit_user_script_new(
        "window.__violations = [];"
        "document.addEventListener('securitypolicyviolation',"
        "  (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(web_view), script);
    webkit_user_script_unref(script);
    webkit_web_view_reload(web_view);
  });
}

std::optional<fw::Json> GuiApp::read_page(const std::string& title, const std::string& expression,
                                          std::chrono::milliseconds limit) {
  // Each read is numbered, so that the late answer of an earlier read is never taken for this one.
  std::uint64_t read = ++reads_;
  // The text goes between parentheses, so it has to be an expression, not statements. Its
  // exception is turned into a value, so that a failing read is still answered instead of running
  // into the limit.
  std::string script = "(() => { const read = " + std::to_string(read) + "; let value; try { value = (" + expression +
                       "); } catch (e) { value = { thrown: String(e) }; }"
                       " window.__ORLENTA__.invoke('test_report', { value: { read, value } }); })();";
  bool found = with_web_view(title, [&script](void* view) {
    webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(view), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
  if (!found) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The time left is worked out anew on each pass, so unrelated reports cannot stretch the wait
    // beyond the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto report = reports_->next(left);
    if (!report) return std::nullopt;
    // Read numbers start at 1, so the default 0 never matches. Other reports are dropped here: the
    // answer to read 1 arriving during read 2 vanishes, but so does a page's own report that
    // next_report would have returned.
    if (report->value.is_object() && report->value.value("read", std::uint64_t{0}) == read) {
      return report->value["value"];
    }
  }
}

// The exit status is not looked at: a failed command shows only through its output. The text goes
// to the shell as it is, so callers quote their arguments.
std::string shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

std::string visible_window(const std::string& title) {
  // The title stands inside a quoted regular expression, so it must hold no single quote, and its
  // special characters act as a pattern.
  std::string ids = shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

std::string shown_window(const std::string& title, std::chrono::milliseconds patience) {
  std::string id;
  eventually([&] { return !(id = visible_window(title)).empty(); }, patience);
  return id;
}

bool close_through_window_manager(const std::string& id) {
  if (id.empty()) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<::Window>(std::stoul(id));
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // asked for by a pager, as a person's click on the close button is
  // A close request goes to the root window with these two masks, where the window manager
  // listens. A true result means the request was sent, not that the window closed.
  const Status sent =
      XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XCloseDisplay(display);  // flushes the request
  return sent != 0;
}

std::optional<Geometry> window_geometry(const std::string& id) {
  if (id.empty()) return std::nullopt;
  std::string info = shell("xwininfo -id " + id);
  auto number = [&](std::string_view label) -> std::optional<int> {
    auto at = info.find(label);
    if (at == std::string::npos) return std::nullopt;
    // For "Width: 800" this points at the blank before 800, which strtol skips.
    const char* start = info.c_str() + at + label.size() + 1;  // past the colon
    char* end = nullptr;
    long value = std::strtol(start, &end, 10);
    if (end == start) return std::nullopt;
    return static_cast<int>(value);
  };
  auto x = number("Absolute upper-left X");
  auto y = number("Absolute upper-left Y");
  auto width = number("Width");
  auto height = number("Height");
  if (!x || !y || !width || !height) return std::nullopt;
  return Geometry{*x, *y, *width, *height};
}

std::string colour_near_corner(const std::string& id) {
  auto geometry = window_geometry(id);
  if (!geometry) return "";
  // For a window at 100, 50 this gives 140+90. The root window is captured, so another window
  // lying on top there gives its own colour.
  std::string at = std::to_string(geometry->x + 40) + "+" + std::to_string(geometry->y + 40);
  std::string text = shell("import -window root -crop 1x1+" + at + " -depth 8 txt:- 2>/dev/null");
  auto start = text.find("srgb(");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find(')', start) + 1 - start);
}

}  // namespace gui_testing

namespace {

// Ends a window test at its first failure, after the failure is printed and
// the screen is kept. Its later steps would each wait out their deadlines on a
// window that is no longer in the state they expect, and tearing down a window
// in an unknown state can hang.
class EndAtFirstFailure : public testing::EmptyTestEventListener {
  // Kept here: Google Test holds its own lock while it reports a result.
  void OnTestStart(const testing::TestInfo& test) override {
    test_ = std::string(test.test_suite_name()) + "." + test.name();
  }
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed()) return;
    if (const char* screenshot = std::getenv("ORLENTA_SCREENSHOT")) {
      gui_testing::shell("import -window root '" + std::string(screenshot) + "'");
      std::printf("screenshot: %s\n", screenshot);
    }
    std::printf("[  FAILED  ] %s: a window test ends at its first failure\n", test_.c_str());
    // _Exit runs no destructors and need not write out buffered output, so both streams are
    // flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }

  std::string test_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Appended after the printer, so the failure is printed before the test ends.
  testing::UnitTest::GetInstance()->listeners().Append(new EndAtFirstFailure);
  return RUN_ALL_TESTS();
}
