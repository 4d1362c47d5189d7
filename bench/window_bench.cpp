// Page -> native -> page round trips through the framework's call channel,
// against two bare WebKitGTK script-message round trips in the same run (the
// floors): one answered by evaluating a script, one answered as the reply to
// the message. And the time from process start to the page's
// app_window_ready, against a bare WebKitGTK window loading the same page
// (each start a fresh process, the two taking turns).
// Needs a display: scripts/with-display 1 -- build/release/bench/window_bench [ROUNDS]

#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/context.hpp"
#include "app/run.hpp"
#include "framework/core/assets.hpp"

namespace {

constexpr int kRepeats = 5;
constexpr int kStarts = 5;
int g_rounds = 2000;
fw::App* g_app = nullptr;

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

// The page every subject loads: `api` defines call(n), report(ms) and
// ready(), and arranges for run() to be called. run() makes the calls one
// after the other and reports the elapsed milliseconds.
std::string bench_page(const std::string& api) {
  return "<!doctype html><html><body><script>\n" + api +
         "\nconst rounds = " + std::to_string(g_rounds) + ";\n"
         "async function run() {\n"
         "  for (let i = 0; i < 50; i++) await call(i);\n"
         "  const start = performance.now();\n"
         "  for (let i = 0; i < rounds; i++) await call(i);\n"
         "  report(performance.now() - start);\n"
         "}\n"
         "ready();\n</script></body></html>";
}

constexpr const char* kFrameworkApi =
    "const api = window.__ORLENTA__;\n"
    "const call = (n) => api.invoke('bench_echo', { n: n });\n"
    "const report = (ms) => api.invoke('bench_report', { ms: ms });\n"
    "const ready = () => api.invoke('app_window_ready', {});\n"
    "api.listen('bench:run', run);";

// Native answers by evaluating a script that resolves the pending promise.
constexpr const char* kBareEvaluateApi =
    "const channel = window.webkit.messageHandlers.bare;\n"
    "let pending = null;\n"
    "window.__bare_resolve = (n) => { const p = pending; pending = null; p(n); };\n"
    "const call = (n) => new Promise((resolve) => { pending = resolve; channel.postMessage(String(n)); });\n"
    "const report = (ms) => channel.postMessage('done:' + ms);\n"
    "const ready = () => channel.postMessage('ready');";

// Native answers as the reply to the message, which resolves its promise.
constexpr const char* kBareReplyApi =
    "const channel = window.webkit.messageHandlers.bare;\n"
    "const call = (n) => channel.postMessage(String(n));\n"
    "const report = (ms) => channel.postMessage('done:' + ms);\n"
    "const ready = () => channel.postMessage('ready');";

class BenchPage : public fw::AssetResolver {
 public:
  fw::SchemeResponse serve(std::string_view) const override {
    fw::SchemeResponse response;
    response.mime_type = "text/html";
    response.body = bench_page(kFrameworkApi);
    return response;
  }
};

// One side of the round-trip comparison: starts a batch of calls; the batch
// ends with report(ms).
struct Subject {
  const char* name;
  std::function<void()> run_batch;
  std::vector<double> ms;
};

std::vector<Subject> g_subjects;
std::size_t g_turn = 0;

void print_and_exit();

// Subjects take turns batch by batch, so that a busy moment of the machine
// hits all of them.
void next_batch() {
  if (g_subjects[g_turn].ms.size() == static_cast<std::size_t>(kRepeats)) print_and_exit();
  g_subjects[g_turn].run_batch();
}

void batch_done(double ms) {
  g_subjects[g_turn].ms.push_back(ms);
  g_turn = (g_turn + 1) % g_subjects.size();
  next_batch();
}

struct BareView {
  WebKitWebView* view = nullptr;
};

// A message of a bare page: "ready", "done:<ms>", or a call to answer.
// Returns the call's text to answer, or nothing.
std::optional<std::string> bare_message(JSCValue* value, bool in_start_run) {
  gchar* text = jsc_value_to_string(value);
  std::string body(text);
  g_free(text);
  if (body == "ready") {
    if (in_start_run) {
      std::printf("%.3f\n", ms_since_process_start());
      std::fflush(stdout);
      std::_Exit(0);
    }
    return std::nullopt;
  }
  if (body.starts_with("done:")) {
    batch_done(std::stod(body.substr(5)));
    return std::nullopt;
  }
  return body;
}

bool g_start_run = false;

void on_bare_evaluate_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer view) {
  auto answer = bare_message(webkit_javascript_result_get_js_value(message), g_start_run);
  if (!answer) return;
  std::string reply = "window.__bare_resolve(" + *answer + ");";
  webkit_web_view_evaluate_javascript(static_cast<BareView*>(view)->view, reply.c_str(),
                                      static_cast<gssize>(reply.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_bare_reply_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer) {
  if (auto answer = bare_message(message, false)) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer->c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  return TRUE;
}

// A plain WebKit view in a window of its own, on the default web context.
BareView* open_bare_view(bool reply_to_message, const char* api) {
  auto* bare = new BareView{};  // lives as long as the process
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  bare->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  if (reply_to_message) {
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_reply_message), bare);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  } else {
    g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_bare_evaluate_message), bare);
    webkit_user_content_manager_register_script_message_handler(content, "bare");
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare->view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(bare->view, bench_page(api).c_str(), "http://localhost/");
  return bare;
}

void run_in_view(BareView* bare) {
  webkit_web_view_evaluate_javascript(bare->view, "run();", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The round-trip peers open once the program's page is ready; their pages
// load while the program's first batch runs.
void start_round_trips() {
  BareView* evaluate = open_bare_view(false, kBareEvaluateApi);
  BareView* reply = open_bare_view(true, kBareReplyApi);
  g_subjects.push_back({"framework call channel", [] { g_app->emit("bench:run", nullptr); }, {}});
  g_subjects.push_back({"bare message, answered by a script", [evaluate] { run_in_view(evaluate); }, {}});
  g_subjects.push_back({"bare message, answered as its reply", [reply] { run_in_view(reply); }, {}});
  next_batch();
}

// One fresh process per start, `program` or `bare`, which prints its time.
double timed_start(const char* which) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) std::abort();
  self[n] = '\0';
  std::string command = std::string("'") + self + "' --start " + which;
  FILE* child = popen(command.c_str(), "r");
  double ms = -1;
  if (child == nullptr || std::fscanf(child, "%lf", &ms) != 1) {
    std::fprintf(stderr, "window_bench: the %s start reported no time\n", which);
    std::exit(1);
  }
  pclose(child);
  return ms;
}

std::vector<double> g_program_starts;
std::vector<double> g_bare_starts;

void print_and_exit() {
  const double framework = *std::ranges::min_element(g_subjects[0].ms) * 1000.0 / g_rounds;
  for (const Subject& subject : g_subjects) {
    std::printf("round trip, %-36s %6.1f us per call (best of %d x %d calls)\n", (std::string(subject.name) + ":").c_str(),
                *std::ranges::min_element(subject.ms) * 1000.0 / g_rounds, kRepeats, g_rounds);
  }
  for (std::size_t i = 1; i < g_subjects.size(); ++i) {
    std::printf("round trip, framework / %s: %.2f\n", g_subjects[i].name,
                framework / (*std::ranges::min_element(g_subjects[i].ms) * 1000.0 / g_rounds));
  }
  const double program = *std::ranges::min_element(g_program_starts);
  const double bare = *std::ranges::min_element(g_bare_starts);
  std::printf("process start to app_window_ready:       %6.0f ms (best of %d starts)\n", program, kStarts);
  std::printf("process start to a bare window's page:   %6.0f ms (best of %d starts)\n", bare, kStarts);
  std::printf("start-up, program / bare window: %.2f\n", program / bare);
  std::fflush(stdout);
  std::_Exit(0);
}

fw::Builder bench_builder(fw::AppContext& context, bool start_run) {
  context.assets = std::make_shared<BenchPage>();
  // The page's own commands, granted to "main" like the program's commands.
  auto& allowed = context.permissions->allowed_commands;
  allowed["bench_echo"] = allowed["bench_report"] = allowed.at("print_raw");
  fw::Builder builder = app::make_builder(context);
  builder.invoke_handler([start_run](fw::NativeCall call) {
    if (call.command == "app_window_ready" && start_run) {
      std::printf("%.3f\n", ms_since_process_start());
      std::fflush(stdout);
      std::_Exit(0);
    }
    if (call.command == "app_window_ready") call.webview.app().post(start_round_trips);
    if (call.command == "bench_echo") {
      call.reply.resolve_null();
      return true;
    }
    if (call.command == "bench_report") {
      const double ms = std::get<fw::Json>(call.body)["ms"].get<double>();
      call.reply.resolve_null();
      call.webview.app().post([ms] { batch_done(ms); });
      return true;
    }
    return app::dispatch_command(std::move(call));
  });
  return builder;
}

void use_private_home() {
  char home[] = "/tmp/orlenta-bench-XXXXXX";
  ::setenv("HOME", ::mkdtemp(home), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace

int main(int argc, char** argv) {
  const bool start_run = argc > 2 && std::strcmp(argv[1], "--start") == 0;
  if (start_run && std::strcmp(argv[2], "bare") == 0) {
    g_start_run = true;
    use_private_home();
    gtk_init(nullptr, nullptr);
    open_bare_view(false, kBareEvaluateApi);
    gtk_main();
    return 1;
  }
  if (!start_run) {
    if (argc > 1) g_rounds = std::atoi(argv[1]);
    for (int i = 0; i < kStarts; ++i) {
      g_program_starts.push_back(timed_start("program"));
      g_bare_starts.push_back(timed_start("bare"));
    }
  }
  use_private_home();
  fw::AppContext context = app::build_context();
  fw::Builder builder = bench_builder(context, start_run);
  auto built = builder.build(std::move(context), fw::make_backend());
  if (!built) return 1;
  g_app = built->get();
  return (*built)->run([](fw::App&, fw::RunEvent) {});
}
