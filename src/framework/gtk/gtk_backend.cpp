/*
 * Runs the GTK main loop for the application and brings work from other threads onto it. run_loop
 * prepares the web context and the asset scheme, puts the ready hook at the head of the job queue
 * and blocks in gtk_main until quit's idle source stops it. post adds to the same queue, and an
 * idle callback, drain_jobs, empties it batch by batch. mutex_ guards the queue, its flags and the
 * exit code, and is not held while jobs run. Windows can be created once run_loop has made the web
 * context they share.
 */
#include "framework/gtk/gtk_backend.hpp"

#include <sys/random.h>

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include "framework/core/app.hpp"
#include "framework/core/end_signals.hpp"
#include "framework/core/fault.hpp"
#include "framework/core/scheme.hpp"
#include "framework/gtk/gtk_dialogs.hpp"
#include "framework/gtk/gtk_monitor.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "support/hex.hpp"

namespace fw::gtk {
namespace {

std::string random_invoke_key() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  // getrandom may give fewer bytes than asked for, or be interrupted by a signal, so the loop goes
  // on from `filled` until all 16 are there.
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_fault("failed to get random bytes");
    }
    filled += static_cast<std::size_t>(n);
  }
  return support::hex_encode(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

// WebKit calls this on a request to the asset scheme, with the backend that run_loop registered as
// user_data.
void answer_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* backend = static_cast<GtkBackend*>(user_data);
  SchemeResponse response;
  // Without an application or assets the request still gets an answer, the 404 below with an empty
  // body, so the page's load ends instead of hanging.
  const auto& assets = backend->app() ? backend->app()->context().assets : nullptr;
  if (assets) {
    response = assets->serve(webkit_uri_scheme_request_get_uri(request));
  } else {
    response.status = 404;
    response.mime_type = "text/plain";
  }
  // g_bytes_new copies the body: WebKit may read the stream after this function has returned and
  // `response` is gone.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  if (!response.mime_type.empty()) webkit_uri_scheme_response_set_content_type(answer, response.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A signal to end quits the loop as closing the last window does; one that
// comes while the loop is quitting changes nothing.
gboolean quit_on_end_signal(gint, GIOCondition, gpointer self) {
  // The watch stays in place whatever was read; run_loop removes it once gtk_main returns.
  if (take_end_signals()) static_cast<GtkBackend*>(self)->quit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkBackend::GtkBackend() : invoke_key_(random_invoke_key()) {}

// A backend whose loop was not run has no web context to release.
GtkBackend::~GtkBackend() {
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

// Blocks until the loop is quit, then returns the code given to the first quit.
int GtkBackend::run_loop(App& app, std::move_only_function<void()> on_ready) {
  app_ = &app;
  // The process keeps the C locale: number formatting and error texts elsewhere rely on it.
  gtk_disable_setlocale();
  // GTK sets the locale during its initialisation, so the call above has to come first.
  if (!gtk_init_check(nullptr, nullptr)) raise_fault("failed to open a display for the application's windows");
  web_context_ = webkit_web_context_new();
  std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), answer_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // The ready hook runs inside the loop, before any job posted while the
  // application was still being built (such a job may rely on its windows).
  {
    std::lock_guard lock(mutex_);
    // Jobs A and B posted before this point leave the queue as hook, A, B. If their post already
    // scheduled a drain, that drain picks up the hook too and no second one is added.
    jobs_.push_front(std::move(on_ready));
    if (!drain_scheduled_) {
      drain_scheduled_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain_jobs, this, nullptr);
    }
  }
  const int end_signals = end_signal_fd();
  // GLib's source ids start at 1, so 0 can stand for "no watch" when there is no descriptor.
  const guint end_signal_watch = end_signals < 0 ? 0 : g_unix_fd_add(end_signals, G_IO_IN, quit_on_end_signal, this);
  gtk_main();
  if (end_signal_watch != 0) g_source_remove(end_signal_watch);

  // The leftover jobs are swapped out under the lock but destroyed after it is released:
  // destroying a job's captures may run code that calls post, which takes the same mutex. ended_
  // is set in the same locked step, so no job can slip into the queue afterwards.
  std::deque<Job> dropped;
  int code = 0;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(jobs_);
    code = exit_code_;
  }
  dropped.clear();  // abandons the waits of jobs that will never run
  return code;
}

// The first call wins: quit(3) followed by quit(0) ends with 3. Stopping through an idle source
// lets other threads call this, and a quit made before gtk_main starts takes effect once it runs.
// The source has a lower priority than drain_jobs, so a drain already pending goes first.
void GtkBackend::quit(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = exit_code;
  }
  g_idle_add(&GtkBackend::quit_loop, this);
}

int GtkBackend::quit_loop(void*) {
  // gtk_main_quit is valid only inside a running main loop.
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Can be called from other threads, and before run_loop. True means queued, not run: a job still
// waiting when the loop ends is dropped. False means the loop has ended.
bool GtkBackend::post(Job job) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  jobs_.push_back(std::move(job));
  // One source serves the whole queue: ten posts before the next drain add one source, not ten.
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain_jobs, this, nullptr);
  }
  return true;
}

// Takes the whole queue at once and runs it unlocked, so a job may itself call post. The flag is
// cleared together with the swap, so such a new job schedules another drain and waits for it,
// which lets the loop handle other events in between.
int GtkBackend::drain_jobs(void* self) {
  auto* backend = static_cast<GtkBackend*>(self);
  std::deque<Job> batch;
  {
    std::lock_guard lock(backend->mutex_);
    backend->drain_scheduled_ = false;
    batch.swap(backend->jobs_);
  }
  for (auto& job : batch) {
    job();
    // Frees this job's captures before the next job runs, not at the end of the batch.
    job = nullptr;
  }
  return G_SOURCE_REMOVE;
}

std::expected<std::shared_ptr<Window>, std::string> GtkBackend::create_window(App& app, const WindowConfig& config) {
  if (web_context_ == nullptr) return std::unexpected(std::string("the event loop is not running"));
  // The window must be owned by a shared_ptr before open connects its signals, because their
  // handlers call shared_from_this.
  auto window = std::make_shared<GtkWebWindow>(app, config, *this, web_context_);
  window->open();
  return window;
}

std::vector<Monitor> GtkBackend::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
  }
  return out;
}

namespace {

// Gives null for a null parent or a window of another kind; the dialog then has no parent.
GtkWindow* parent_of(Window* window) {
  auto* web_window = dynamic_cast<GtkWebWindow*>(window);
  return web_window ? web_window->gtk_window() : nullptr;
}

}  // namespace

std::expected<Position, std::string> GtkBackend::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::unexpected(std::string("there is no mouse pointer"));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // GDK reports logical pixels, so (100, 50) on a monitor of scale 2 becomes (200, 100).
  const int s = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return Position{x * s, y * s};
}

void GtkBackend::show_message(Window* parent, MessageDialog dialog, MessageAnswer done) {
  show_message_dialog(parent_of(parent), std::move(dialog), std::move(done));
}

void GtkBackend::show_file_chooser(Window* parent, FileDialog dialog, FileAnswer done) {
  show_file_chooser_dialog(parent_of(parent), std::move(dialog), std::move(done));
}

std::optional<Monitor> GtkBackend::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::nullopt;
  return to_monitor(monitor);
}

}  // namespace fw::gtk
