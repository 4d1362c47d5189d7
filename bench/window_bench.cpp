// Page -> native -> page round trips through the framework's call channel,
// against a bare WebKitGTK script-message round trip in the same run (the
// floor), and the time from process start to the page's app_window_ready.
// Needs a display: scripts/with-display 1 -- build/release/bench/window_bench [ROUNDS]

#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

#include "app/context.hpp"
#include "app/dispatch.hpp"
#include "app/run.hpp"
#include "framework/core/assets.hpp"

namespace {

constexpr int kRepeats = 5;
int g_rounds = 2000;
double g_ready_after_start_ms = -1;
std::vector<double> g_framework_ms;
std::vector<double> g_bare_ms;
fw::App* g_app = nullptr;
WebKitWebView* g_bare_view = nullptr;

// Milliseconds since the process started, from the kernel's start time.
double ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks after boot
  double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (now.tv_sec + now.tv_nsec / 1e9 - started) * 1000.0;
}

// A page function `run()` that makes the calls one after the other and hands
// the elapsed milliseconds to `report`.
std::string round_trip_script(const std::string& call) {
  return "const rounds = " + std::to_string(g_rounds) + ";\n"
         "async function run() {\n"
         "  for (let i = 0; i < 50; i++) await " + call + ";\n"
         "  const start = performance.now();\n"
         "  for (let i = 0; i < rounds; i++) await " + call + ";\n"
         "  report(performance.now() - start);\n"
         "}\n";
}

class BenchPage : public fw::AssetResolver {
 public:
  fw::SchemeResponse serve(std::string_view) const override {
    fw::SchemeResponse response;
    response.mime_type = "text/html";
    response.body = "<!doctype html><html><body><script>\n"
                    "const api = window.__ORLENTA__;\n"
                    "const report = (ms) => api.invoke('bench_report', { ms: ms });\n" +
                    round_trip_script("api.invoke('bench_echo', { n: i })") +
                    "api.listen('bench:run', run);\n"
                    "api.invoke('app_window_ready', {});\n</script></body></html>";
    return response;
  }
};

void run_framework_batch() { g_app->emit("bench:run", nullptr); }

void run_bare_batch() {
  webkit_web_view_evaluate_javascript(g_bare_view, "run();", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void print_and_exit() {
  double framework = *std::ranges::min_element(g_framework_ms);
  double bare = *std::ranges::min_element(g_bare_ms);
  std::printf("round trip, framework call channel: %.1f us per call (best of %d x %d calls)\n",
              framework * 1000.0 / g_rounds, kRepeats, g_rounds);
  std::printf("round trip, bare WebKitGTK message:  %.1f us per call (best of %d x %d calls)\n",
              bare * 1000.0 / g_rounds, kRepeats, g_rounds);
  std::printf("framework / bare: %.2f\n", framework / bare);
  std::printf("process start to app_window_ready: %.0f ms\n", g_ready_after_start_ms);
  std::fflush(stdout);
  std::_Exit(0);
}

// The floor: a plain WebKit view whose page posts a message and whose native
// side answers at once by evaluating a script that resolves the page's promise.
void on_bare_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  std::string body(text);
  g_free(text);
  if (body == "loaded") {
    run_bare_batch();
    return;
  }
  if (body.starts_with("done:")) {
    g_bare_ms.push_back(std::stod(body.substr(5)));
    // Batches alternate, so that a busy moment of the machine hits both sides.
    if (static_cast<int>(g_bare_ms.size()) < kRepeats) {
      run_framework_batch();
    } else {
      print_and_exit();
    }
    return;
  }
  std::string reply = "window.__bare_resolve(" + body + ");";
  webkit_web_view_evaluate_javascript(g_bare_view, reply.c_str(), static_cast<gssize>(reply.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void start_bare_peer() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_bare_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_bare_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_bare_view));
  gtk_widget_show_all(window);
  std::string page = "<!doctype html><html><body><script>\n"
                     "let pending = null;\n"
                     "window.__bare_resolve = (n) => { const p = pending; pending = null; p(n); };\n"
                     "const call = (n) => new Promise((resolve) => { pending = resolve; "
                     "window.webkit.messageHandlers.bare.postMessage(String(n)); });\n"
                     "const report = (ms) => window.webkit.messageHandlers.bare.postMessage('done:' + ms);\n" +
                     round_trip_script("call(i)") +
                     "window.webkit.messageHandlers.bare.postMessage('loaded');\n</script></body></html>";
  webkit_web_view_load_html(g_bare_view, page.c_str(), "http://localhost/");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_rounds = std::atoi(argv[1]);
  char home[] = "/tmp/orlenta-bench-XXXXXX";
  ::setenv("HOME", ::mkdtemp(home), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");

  fw::AppContext context = app::build_context();
  context.assets = std::make_shared<BenchPage>();
  // The page's own commands, granted to "main" like the program's commands.
  auto& allowed = context.permissions->allowed_commands;
  allowed["bench_echo"] = allowed["bench_report"] = allowed.at("print_raw");
  fw::Builder builder = app::make_builder(context);
  builder.invoke_handler([](fw::NativeCall call) {
    if (call.command == "app_window_ready" && g_ready_after_start_ms < 0) {
      g_ready_after_start_ms = ms_since_process_start();
      call.webview.app().post(run_framework_batch);
    }
    if (call.command == "bench_echo") {
      call.reply.resolve_null();
      return true;
    }
    if (call.command == "bench_report") {
      g_framework_ms.push_back(std::get<fw::Json>(call.body)["ms"].get<double>());
      call.reply.resolve_null();
      call.webview.app().post(g_bare_view == nullptr ? start_bare_peer : run_bare_batch);
      return true;
    }
    return app::invoke_handler(std::move(call));
  });
  auto built = builder.build(std::move(context), fw::make_backend());
  if (!built) return 1;
  g_app = built->get();
  return (*built)->run([](fw::App&, fw::RunEvent) {});
}
