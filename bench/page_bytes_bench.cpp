// Bytes to the page in the real window, as the page gets them (Uint8Arrays):
// a 10 MiB file read through a file handle with orlenta.fs (1 MiB reads) and
// a 10 MiB body fetched with orlenta.http from a server on 127.0.0.1:47321
// (1 MiB body reads), against their native floors (a plain read loop, plain
// libcurl into memory) and against what WebKit itself takes to hand the same
// answers to a page: a bare WebKitGTK view answering ten 1 MiB messages with
// the base64 text the framework sends. The framework's channel is measured
// alone too (ten 1 MiB answers from memory), once as bytes and once as the
// JSON array of numbers that bytes used to travel as.
// Needs a display: scripts/with-display 1 -- build/release/bench/page_bytes_bench

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/context.hpp"
#include "app/run.hpp"
#include "framework/core/assets.hpp"
#include "framework/gtk/bridge_script.hpp"
#include "framework/loopback_http_server.hpp"
#include "support/json_bytes.hpp"

namespace {

// Keep this a whole multiple of kChunk: body_text appends whole chunks, so a remainder would
// overshoot and fail the size checks. Both page scripts also carry a literal 10 as their count of
// 1 MiB messages, which has to change along with either size.
constexpr std::size_t kTotal = 10 * 1024 * 1024;
constexpr std::size_t kChunk = 1024 * 1024;
constexpr int kRepeats = 5;
// Fixed, so a second process holding the port makes the server's constructor throw; main then goes
// on without the HTTP figures.
constexpr std::uint16_t kHubPort = 47321;

// Built on first use and shared by the file, the HTTP body and the channel answers. Within a row
// of 256 bytes, i * 7 takes every byte value once, and i / 256 shifts the next row by one: byte 0
// is 0, byte 256 is 1792 + 1 = 1793, stored as 1. So the rows differ from their neighbours.
const std::vector<std::uint8_t>& chunk_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out(kChunk);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return out;
  }();
  return bytes;
}

std::string body_text() {
  std::string text;
  text.reserve(kTotal);
  while (text.size() < kTotal) text.append(chunk_bytes().begin(), chunk_bytes().end());
  return text;
}

// Each subject reads 10 MiB and reports the milliseconds; best of kRepeats.
// The subjects take turns, so that a busy moment of the machine hits all.
constexpr const char* kPageScript = R"JS(
const api = window.__ORLENTA__;
let sink = 0;
// Reads until an empty answer; each answer's last byte is touched.
async function drain(read) {
  let total = 0;
  for (;;) {
    const bytes = await read();
    if (bytes.length === 0) break;
    total += bytes.length;
    sink ^= bytes[bytes.length - 1];
  }
  return total;
}
const subjects = {
  fs: async () => {
    const rid = await orlenta.fs.open(FILE);
    const total = await drain(() => orlenta.fs.read(undefined, { rid: rid, len: CHUNK }));
    await api.invoke('plugin:resources|close', { rid: rid });
    return total;
  },
  http: async () => {
    const rid = await orlenta.http.fetch(URL);
    await orlenta.http.fetchSend({ rid: rid });
    let done = false;
    return drain(async () => {
      if (done) return new Uint8Array(0);
      const part = await orlenta.http.fetchReadBody({ rid: rid, maxBytes: CHUNK });
      done = part.done;
      return part.data;
    });
  },
  channel_bytes: async () => {
    let n = 0;
    return drain(() => n++ < 10 ? api.invoke('bench_bytes', {}) : Promise.resolve(new Uint8Array(0)));
  },
  channel_numbers: async () => {
    let n = 0;
    return drain(async () => n++ < 10 ? new Uint8Array(await api.invoke('bench_numbers', {})) : new Uint8Array(0));
  },
};
async function run() {
  const times = {};
  for (let r = 0; r < REPEATS; r++) {
    for (const name of SUBJECTS) {
      const start = performance.now();
      const total = await subjects[name]();
      const ms = performance.now() - start;
      if (total !== TOTAL) { await api.invoke('bench_report', { error: name + ' read ' + total + ' bytes' }); return; }
      (times[name] = times[name] || []).push(ms);
    }
  }
  await api.invoke('bench_report', { times: times });
}
api.listen('bench:run', run);
api.invoke('app_window_ready', {});
)JS";

// The bare peer: its native side answers each message with the base64 text
// of 1 MiB, as the framework's reply does; the page decodes it.
constexpr const char* kBarePage = R"JS(<!doctype html><script>
const channel = window.webkit.messageHandlers.bare;
async function run() {
  const times = [];
  for (let r = 0; r < REPEATS; r++) {
    const start = performance.now();
    let total = 0;
    for (let i = 0; i < 10; i++) total += Uint8Array.fromBase64((await channel.postMessage('chunk')).slice(1)).length;
    times.push(performance.now() - start);
    if (total !== TOTAL) { channel.postMessage('error'); return; }
  }
  channel.postMessage('done:' + JSON.stringify(times));
}
run();
</script>)JS";

// Plain, case-sensitive text replacement: with TOTAL set to 10485760, "total !== TOTAL" becomes
// "total !== 10485760". Names are handled in sorted order, and a value already put in is searched
// again for later names, so neither the script nor a value may hold a name by chance.
std::string with_values(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    // The search resumes behind the inserted value, so a value that contains its own name cannot
    // loop forever.
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// Answers any path with the same page. The script sits inline in the HTML, so it must not contain
// a closing script tag.
class BenchPage : public fw::AssetResolver {
 public:
  explicit BenchPage(std::string script) : script_(std::move(script)) {}
  fw::SchemeResponse serve(std::string_view) const override {
    fw::SchemeResponse response;
    response.mime_type = "text/html";
    response.body = "<!doctype html><html><body><script>\n" + script_ + "\n</script></body></html>";
    return response;
  }

 private:
  std::string script_;
};

// Best milliseconds by subject. main stores the native floors first, "bench_report" adds the
// page's subjects, and the bare view's last message adds "bare". A missing key means the subject
// did not run, and print_and_exit leaves out the lines that need it.
std::map<std::string, double> g_best;

// The list must not be empty, as the result of min_element is dereferenced; kRepeats has to stay
// at least 1.
double best(const std::vector<double>& ms) { return *std::ranges::min_element(ms); }

// `read` does one whole pass and returns its byte count. A failed or short pass ends the program,
// since its time would look like a very fast floor.
template <class F>
double best_native_ms(F read) {
  std::vector<double> ms;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (read() != kTotal) {
      std::fprintf(stderr, "page_bytes_bench: a native floor read the wrong size\n");
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best(ms);
}

// Needs no error branch of its own: if the open fails, fd is -1, the first read fails as well, and
// the total of 0 is caught by the size check in best_native_ms.
std::size_t plain_read(const std::string& path) {
  std::vector<char> buffer(kChunk);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

std::size_t plain_curl(const std::string& url) {
  // One handle for all repeats, so libcurl can reuse the connection when the server keeps it open.
  // The write target still has to be set on each call, because `received` is a new string every
  // time.
  static CURL* easy = curl_easy_init();
  std::string received;
  received.reserve(kTotal);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  // curl_easy_setopt is variadic, so the unary plus is needed to turn the lambda into a plain
  // function pointer.
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* into) {
        static_cast<std::string*>(into)->append(data, size * count);
        // Any other count would make libcurl abort the transfer with a write error.
        return size * count;
      });
  return curl_easy_perform(easy) == CURLE_OK ? received.size() : 0;
}

void print_and_exit() {
  auto line = [](const char* what, const char* key) {
    if (g_best.contains(key)) std::printf("%-58s %8.1f ms per 10 MiB\n", what, g_best[key]);
  };
  // The lookups are guarded because operator[] would insert a missing floor as 0 and the ratio
  // would divide by it. For example, 30 ms against a floor of 12 ms prints 2.50x.
  auto ratio = [](const char* what, const char* measured, const char* floor) {
    if (g_best.contains(measured) && g_best.contains(floor)) {
      std::printf("%s: %.2fx\n", what, g_best[measured] / g_best[floor]);
    }
  };
  std::printf("(best of %d, 1 MiB steps)\n", kRepeats);
  line("file through a handle, orlenta.fs, page gets Uint8Arrays:", "fs");
  line("file, plain read loop:", "plain_read");
  line("body through orlenta.http, page gets Uint8Arrays:", "http");
  line("body, plain libcurl into memory:", "plain_curl");
  line("framework channel, 1 MiB answers as bytes:", "channel_bytes");
  line("framework channel, 1 MiB answers as number arrays:", "channel_numbers");
  line("bare WebKitGTK reply, 1 MiB base64 texts decoded:", "bare");
  ratio("a 10 MiB file through a file handle in the window / plain read loop", "fs", "plain_read");
  ratio("a 10 MiB body through the HTTP client in the window / plain libcurl", "http", "plain_curl");
  ratio("a 10 MiB file through a file handle in the window / bare WebKit hand-off of its base64", "fs", "bare");
  ratio("a 10 MiB body through the HTTP client in the window / bare WebKit hand-off of its base64", "http", "bare");
  ratio("channel: number arrays / bytes", "channel_numbers", "channel_bytes");
  // _Exit runs no destructors or exit handlers and does not flush stdio, so without this flush the
  // figures could be lost when stdout is a pipe. It is called from inside a message callback, with
  // the window and the server still alive.
  std::fflush(stdout);
  std::_Exit(0);
}

// The bare page sends three kinds of message: "done:" with its times ends the run, "error" ends it
// with status 1, and anything else is a request for the next 1 MiB.
gboolean on_bare_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  gchar* text = jsc_value_to_string(message);
  const std::string body(text);
  g_free(text);
  if (body.starts_with("done:")) {
    // Skips the five characters of "done:", so "done:[31,29,30]" stores 29.
    g_best["bare"] = best(fw::Json::parse(body.substr(5)).get<std::vector<double>>());
    print_and_exit();
  }
  if (body == "error") {
    std::fprintf(stderr, "page_bytes_bench: the bare page read the wrong size\n");
    std::exit(1);
  }
  // The text is built anew for every message, so the encoding is part of the bare figure. The page
  // cuts off the first character before it decodes the rest as base64.
  fw::Reply answer{true, std::string(), chunk_bytes()};
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), fw::gtk::reply_text(answer).c_str());
  webkit_script_message_reply_return_value(reply, value);
  // The reply call does not take over our reference, so it is dropped here.
  g_object_unref(value);
  return TRUE;
}

void open_bare_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The name after
  // "::", the registered name and messageHandlers.bare in the page have to match.
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  const std::string page =
      with_values(kBarePage, {{"REPEATS", std::to_string(kRepeats)}, {"TOTAL", std::to_string(kTotal)}});
  webkit_web_view_load_html(view, page.c_str(), "http://localhost/");
}

}  // namespace

int main() {
  // A writable array, because mkdtemp fills in the X characters in place. HOME is switched before
  // build_context runs, and XDG_DATA_HOME is cleared because it would take precedence over the
  // data folder under HOME.
  char home[] = "/tmp/orlenta-bench-XXXXXX";
  ::setenv("HOME", ::mkdtemp(home), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");
  // The server's handler holds a reference to this text, so it has to be declared before the
  // server and outlive it.
  const std::string text = body_text();
  const std::string folder = std::string(home) + "/.local/share/com.orlenta.posapp";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/big.bin";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // plain_read opens the file.
  std::ofstream(file, std::ios::binary) << text;

  std::optional<testing_support::LoopbackHttpServer> server;
  std::vector<std::string> subjects{"'fs'", "'channel_bytes'", "'channel_numbers'"};
  try {
    server.emplace([&text](const testing_support::HttpTestRequest&, int fd,
                           const std::atomic<bool>&) { testing_support::LoopbackHttpServer::respond(fd, 200, text); },
                   kHubPort);
    // Reached only when the server has started. The order becomes fs, http, channel_bytes,
    // channel_numbers.
    subjects.insert(subjects.begin() + 1, "'http'");
  } catch (const std::exception& e) {
    std::printf("no HTTP figures: %s\n", e.what());
  }
  // Both floors are measured before the window exists, so WebKit does not compete with them for
  // the machine.
  g_best["plain_read"] = best_native_ms([&] { return plain_read(file); });
  if (server) g_best["plain_curl"] = best_native_ms([&] { return plain_curl(server->url("/body")); });

  std::string list;
  for (const auto& s : subjects) list += (list.empty() ? "" : ",") + s;
  // FILE and URL go in as JSON, which gives quoted and escaped JavaScript strings; the sizes and
  // the repeat count go in as bare numbers.
  const std::string script = with_values(kPageScript, {{"FILE", fw::Json(file).dump()},
                                                       {"URL", fw::Json(server ? server->url("/body") : "").dump()},
                                                       {"CHUNK", std::to_string(kChunk)},
                                                       {"REPEATS", std::to_string(kRepeats)},
                                                       {"TOTAL", std::to_string(kTotal)},
                                                       {"SUBJECTS", "[" + list + "]"}});
  fw::AppContext context = app::build_context();
  context.assets = std::make_shared<BenchPage>(script);
  auto& allowed = context.permissions->allowed_commands;
  // The bench commands copy the permission entry of an existing command; at() throws if the
  // program no longer has that command.
  allowed["bench_bytes"] = allowed["bench_numbers"] = allowed["bench_report"] = allowed.at("print_raw");
  fw::Builder builder = app::make_builder(context);
  builder.invoke_handler([](fw::NativeCall call) {
    if (call.command == "app_window_ready") {
      // The page calls this command after it has registered its "bench:run" listener, so the event
      // cannot come too early. The lambda keeps the app's address rather than `call`, which is
      // moved away below, where the program's own dispatch still handles the command.
      call.webview.app().post([app = &call.webview.app()] { app->emit("bench:run", nullptr); });
    }
    if (call.command == "bench_bytes") {
      call.reply.resolve_bytes(chunk_bytes());
      return true;
    }
    if (call.command == "bench_numbers") {
      // Every byte value occurs equally often in the chunk, so digits and commas alone take about
      // 3.57 characters a byte, some 3.7 million for 1 MiB, against 1,398,104 characters of
      // base64.
      call.reply.resolve_json(support::json_byte_array(chunk_bytes()));
      return true;
    }
    if (call.command == "bench_report") {
      const fw::Json body = std::get<fw::Json>(call.body);
      call.reply.resolve_null();
      if (body.contains("error")) {
        std::fprintf(stderr, "page_bytes_bench: %s\n", body["error"].get<std::string>().c_str());
        std::exit(1);
      }
      for (const auto& [name, ms] : body["times"].items()) g_best[name] = best(ms.get<std::vector<double>>());
      // The bare view opens after the page's last subject, so the two web views are not measured
      // at the same time. Posting it lets this handler return first.
      call.webview.app().post(open_bare_view);
      return true;
    }
    return app::dispatch_command(std::move(call));
  });
  auto built = builder.build(std::move(context), fw::make_backend());
  if (!built) return 1;
  // A complete run does not come back from here: print_and_exit ends the process on the bare
  // page's last message.
  return (*built)->run([](fw::App&, fw::RunEvent) {});
}
