/*
 * Puts a web view in a top-level GTK window and carries traffic between its page and the
 * application. open builds the widgets and connects the signals; after that GTK's signals become
 * window events, and script messages from the page become native calls whose replies resolve the
 * page's promises. Events for the page travel the other way, as scripts queued on the backend and
 * run in the view. The object can outlive its GTK window, so the do_ methods check alive first.
 * They and the events speak in physical pixels while GTK works in logical ones, hence the
 * conversions by the scale factor.
 */
#include "framework/gtk/gtk_window.hpp"

#include <cmath>
#include <cstdio>

#include "framework/core/app.hpp"
#include "framework/core/call_message.hpp"
#include "framework/core/scheme.hpp"
#include "framework/core/thread.hpp"
#include "framework/gtk/bridge_script.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/gtk_monitor.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

namespace fw::gtk {
namespace {

// Maps 0 to 255 onto GDK's 0.0 to 1.0, so 51 becomes 0.2.
GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// GTK's full-screen call wants a monitor's index, not its pointer, so the pointer is looked up
// among the display's monitors; -1 means it is not there.
int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  return -1;
}

// The page's promise for one call: the reply to the call's script message.
// Touched on the main thread only; a reply let go unanswered resolves the
// page's promise with nothing, which the page takes as "no answer".
class MessageReply {
 public:
  // Takes its own references, since the answer may be sent long after the message handler has
  // returned.
  MessageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  MessageReply(const MessageReply&) = delete;
  MessageReply& operator=(const MessageReply&) = delete;
  ~MessageReply() {
    // Off the main thread only when the loop has ended and its jobs were
    // dropped: the process is ending, and WebKit's objects are not ours to
    // touch from here.
    if (!is_main_thread()) return;
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void send(const Reply& answer) {
    // The common answer, the valid JSON text of a value, goes as it is.
    const bool as_is = answer.ok && !answer.bytes && support::is_valid_utf8(answer.json);
    // A failure, an answer with bytes or text that is not valid UTF-8 is put into words by
    // reply_text instead.
    const std::string text = as_is ? std::string() : reply_text(answer);
    JSCValue* value = jsc_value_new_string(context_, as_is ? answer.json.c_str() : text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

// Makes no widgets. Until open runs, window_ is null and alive reports an error.
GtkWebWindow::GtkWebWindow(App& app, const WindowConfig& config, GtkBackend& backend, WebKitWebContext* context)
    : Window(app, config), backend_(backend), context_(context) {}

// The signal handlers hold a plain pointer to this object, so they are disconnected in case GTK's
// objects live longer than it does. After on_destroy, window_ is null and that step is skipped.
GtkWebWindow::~GtkWebWindow() {
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (css_ != nullptr) g_object_unref(css_);
}

// The order matters: the message handler and the page scripts are registered before the view loads
// anything, so the first page already has them, and the window is shown last. The object must
// already be owned by a shared_ptr, because the connected handlers need it.
void GtkWebWindow::open() {
  const WindowConfig& c = config();
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window_ = GTK_WIDGET(win);
  gtk_window_set_title(win, c.title.c_str());
  gtk_window_set_default_size(win, static_cast<gint>(c.size.width), static_cast<gint>(c.size.height));
  if (c.min_size) {
    // Only the minimum size is read from the hints, as the mask says; the other fields stay zero.
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(c.min_size->width);
    hints.min_height = static_cast<gint>(c.min_size->height);
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, c.resizable);
  gtk_window_set_decorated(win, c.decorations);
  gtk_window_set_focus_on_map(win, c.focus);
  if (c.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (c.position) {
    // Kept for do_set_fullscreen, which needs the intended place of a window that is not mapped
    // yet.
    requested_position_ = c.position;
    gtk_window_move(win, c.position->x, c.position->y);
  }

  // The provider starts empty and is attached once. do_set_background_color reloads its content,
  // so a new colour replaces the old one instead of adding another provider.
  css_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // This reference is the window's own and is released in the destructor.
  content_ = webkit_user_content_manager_new();
  std::string handler(kMessageHandler);
  // Connected before the handler is registered, so that no message can arrive unheard. The part
  // after "::" limits the signal to this handler's name.
  g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), nullptr);
  // The bridge script carries the invoke key. This pattern, with injection into the top frame
  // alone, keeps the scripts out of pages from other origins and out of embedded frames.
  std::string origin_pattern = std::string(kAssetOrigin) + "/*";
  const gchar* allow[] = {origin_pattern.c_str(), nullptr};
  // The bridge first; the global API and the services' page scripts build on it.
  std::vector<std::string> sources{bridge_script(backend_.invoke_key(), c.label)};
  for (std::string_view s : app().page_start_scripts()) sources.emplace_back(s);
  for (const std::string& source : sources) {
    // Scripts run in the order they are added, at document start, ahead of the page's own scripts.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    // The content manager holds its own reference to the script.
    webkit_user_script_unref(script);
  }

  // The context and the content manager can be set only while the view is being constructed, so
  // both are passed here.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The view is marked visible now but appears only with its window, which may stay hidden.
  gtk_widget_show(GTK_WIDGET(view_));
  // A background that cannot be applied does not keep the window from opening.
  if (c.background) (void)do_set_background_color(c.background);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);

  // Asked for before the window is shown, so that it can appear in this state from the start.
  if (c.maximized) gtk_window_maximize(win);
  if (c.fullscreen) gtk_window_fullscreen(win);
  // The page loads even if the window stays hidden.
  webkit_web_view_load_uri(view_, scheme_url(c.url).c_str());
  if (c.visible) gtk_widget_show(window_);
}

// destroyed_ is tested as well as the pointer, because on_destroy sends its event while window_ is
// still set.
WindowResult GtkWebWindow::alive() const {
  if (destroyed_ || window_ == nullptr) return std::unexpected(std::string(kWindowDestroyed));
  return {};
}

// Needs a live window; the do_ methods call it after alive has passed.
double GtkWebWindow::scale() const { return gtk_widget_get_scale_factor(window_); }

// The window's top-left corner decides, so a window lying across two monitors belongs to the one
// holding that corner.
GdkMonitor* GtkWebWindow::monitor_at_window() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  gint x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return gdk_display_get_monitor_at_point(display, x, y);
}

// An event handler may let go of the last other reference to this window, so one is held until the
// call returns.
void GtkWebWindow::send_event(WindowEventKind kind, Position position, Size size) {
  auto keep = shared_from_this();
  app().window_event(*this, WindowEvent{kind, position, size});
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebWindow*>(self)->send_event(WindowEventKind::CloseRequested);
  return FALSE;  // the default handler destroys the window
}

// Closing by the user and do_destroy both end here. destroyed_ is set before the event goes out,
// so a handler that calls back into the window gets an error instead of reaching widgets that are
// being torn down. `keep` holds the object alive for the writes after the event.
void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  auto keep = w->shared_from_this();
  w->destroyed_ = true;
  w->send_event(WindowEventKind::Destroyed);
  g_signal_handlers_disconnect_by_data(w->window_, w);
  w->window_ = nullptr;
  w->view_ = nullptr;
}

// GTK sends one signal for a move, a resize or both, so both events go out each time, even if only
// one value changed. At scale 2, x 10 and width 800 are reported as 20 and 1600.
gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  double s = w->scale();
  w->send_event(WindowEventKind::Moved, Position{static_cast<std::int32_t>(std::lround(event->x * s)),
                                                  static_cast<std::int32_t>(std::lround(event->y * s))});
  w->send_event(WindowEventKind::Resized, {},
                Size{static_cast<std::uint32_t>(std::lround(event->width * s)),
                     static_cast<std::uint32_t>(std::lround(event->height * s))});
  // FALSE lets GTK's own handling of the event go on, as in the handlers below.
  return FALSE;
}

// The last state is remembered because GTK 3 offers no direct query for full screen or minimised;
// do_is_fullscreen and do_is_minimized read it.
gboolean GtkWebWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkWebWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebWindow*>(self)->send_event(WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebWindow*>(self)->send_event(WindowEventKind::Unfocused);
  return FALSE;
}

// TRUE tells WebKit the message is dealt with, even when it is not a string and is ignored. The
// text is freed on return, so receive_call must not keep the view it is given.
gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  if (!jsc_value_is_string(message)) return TRUE;
  gchar* text = jsc_value_to_string(message);
  static_cast<GtkWebWindow*>(self)->receive_call(text, message, reply);
  g_free(text);
  return TRUE;
}

// Turns one script message into a NativeCall for the application. A message that arrives after
// destruction, without a page address, or that read_keyed_call does not accept is dropped without
// a reply; a call that was read with an error is answered with that error.
void GtkWebWindow::receive_call(std::string_view text, JSCValue* message, WebKitScriptMessageReply* reply) {
  if (destroyed_ || view_ == nullptr) return;
  // The caller is this window's web view, and its origin is the page it shows
  // now: neither is taken from what the page sends.
  const gchar* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr) return;
  // Two layers: an empty result means there is nothing to answer, and a filled one holds either
  // the call or the error to send back.
  auto read = read_keyed_call(app(), text, backend_.invoke_key());
  if (!read) return;
  // The answer goes to the promise of this very message, so it reaches the
  // page that asked or nobody, whatever the view shows by then.
  auto to_page = std::make_unique<MessageReply>(reply, jsc_value_get_context(message));
  // The channel captures the backend and not this window, because an answer may come after the
  // window is gone.
  GtkBackend* backend = &backend_;
  ReplyChannel answer_channel(
      std::make_shared<ReplyTarget>([to_page = std::move(to_page), backend](Reply answer) mutable {
        // An inline command answers on the main thread: no need to wait for the next loop turn.
        if (is_main_thread()) {
          const auto here = std::move(to_page);  // let go here, on the main thread
          here->send(answer);
          return;
        }
        // Other threads must not touch WebKit, so the reply and its answer move into a job for the
        // main loop. Once the loop has ended, post refuses the job and the answer is dropped.
        backend->post([to_page = std::move(to_page), answer = std::move(answer)] { to_page->send(answer); });
      }));
  if (!*read) {
    answer_channel.reject_text(read->error());
    return;
  }
  NativeCall call = std::move(**read);
  call.webview = WebviewRef(&app(), label());
  // A page of the asset scheme counts as local; another page is remote and is identified by its
  // address.
  call.origin = is_scheme_url(uri) ? CallOrigin::local() : CallOrigin::remote(uri);
  call.reply = std::move(answer_channel);
  app().handle_call(std::move(call));
}

// Runs only in a page of the asset scheme: if the view has gone elsewhere by now, the script is
// dropped. No callback is given, so the script's result and errors are not reported.
void GtkWebWindow::run_script(const std::string& script) {
  if (destroyed_ || view_ == nullptr) return;
  const gchar* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_scheme_url(uri)) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Can be called off the main thread, as the script runs from a job. The text is built at once
// because the views may not outlast this call, and the weak reference lets the window go while the
// job waits. The queue keeps events in the order they were posted.
void GtkWebWindow::emit_to_page(std::string_view event, std::string_view payload_json) {
  std::weak_ptr<Window> weak = weak_from_this();
  backend_.post([weak, script = event_script(event, payload_json)] {
    if (auto window = weak.lock()) static_cast<GtkWebWindow&>(*window).run_script(script);
  });
}

WindowResult GtkWebWindow::do_show() {
  if (auto r = alive(); !r) return r;
  gtk_widget_show(window_);
  return {};
}

WindowResult GtkWebWindow::do_hide() {
  if (auto r = alive(); !r) return r;
  gtk_widget_hide(window_);
  return {};
}

WindowResult GtkWebWindow::do_set_focus() {
  if (auto r = alive(); !r) return r;
  // Presenting a hidden window would show it; focus never shows a window.
  if (!gtk_widget_get_visible(window_)) return {};
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

WindowResult GtkWebWindow::do_unminimize() {
  if (auto r = alive(); !r) return r;
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

// Centres within the work area, which leaves out panels and docks.
WindowResult GtkWebWindow::do_center() {
  if (auto r = alive(); !r) return r;
  GdkMonitor* monitor = monitor_at_window();
  if (monitor == nullptr) return std::unexpected(std::string("no monitor to centre the window on"));
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  gint width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  // In logical pixels: an 800 by 600 window in a 1920 by 1040 area at (0, 40) goes to x 560 and y
  // 40 + 220 = 260.
  gint x = area.x + (area.width - width) / 2;
  gint y = area.y + (area.height - height) / 2;
  double s = scale();
  // Stored in physical pixels, as do_set_position does, because do_set_fullscreen divides by the
  // scale again.
  requested_position_ = Position{static_cast<std::int32_t>(std::lround(x * s)),
                                 static_cast<std::int32_t>(std::lround(y * s))};
  gtk_window_move(GTK_WINDOW(window_), x, y);
  return {};
}

// Takes physical pixels: 300 at scale 2 is asked of GTK as 150. The window manager may still place
// the window elsewhere.
WindowResult GtkWebWindow::do_set_position(Position p) {
  if (auto r = alive(); !r) return r;
  double s = scale();
  requested_position_ = p;
  gtk_window_move(GTK_WINDOW(window_), static_cast<gint>(std::lround(p.x / s)), static_cast<gint>(std::lround(p.y / s)));
  return {};
}

WindowResult GtkWebWindow::do_set_size(Size size) {
  if (auto r = alive(); !r) return r;
  // GTK accepts only positive sizes.
  if (size.width == 0 || size.height == 0) return std::unexpected(std::string("a window size cannot be zero"));
  double s = scale();
  gtk_window_resize(GTK_WINDOW(window_), static_cast<gint>(std::lround(size.width / s)),
                    static_cast<gint>(std::lround(size.height / s)));
  return {};
}

WindowResult GtkWebWindow::do_set_fullscreen(bool on) {
  if (auto r = alive(); !r) return r;
  GtkWindow* win = GTK_WINDOW(window_);
  if (!on) {
    gtk_window_unfullscreen(win);
    return {};
  }
  // Full screen on the monitor the window was last placed on: a hidden
  // window's position is only a request until the window manager maps it.
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  // The requested position takes precedence over the current one whenever one has been set, by the
  // configuration, do_center or do_set_position.
  if (requested_position_) {
    double s = scale();
    monitor = gdk_display_get_monitor_at_point(display, static_cast<gint>(std::lround(requested_position_->x / s)),
                                               static_cast<gint>(std::lround(requested_position_->y / s)));
  } else {
    monitor = monitor_at_window();
  }
  int index = monitor ? monitor_index(display, monitor) : -1;
  // Without a known monitor, the choice is left to the window manager.
  if (index >= 0) {
    gtk_window_fullscreen_on_monitor(win, gtk_widget_get_screen(window_), index);
  } else {
    gtk_window_fullscreen(win);
  }
  return {};
}

// This is a request to the window manager, so do_is_maximized may give the old answer until it has
// been carried out.
WindowResult GtkWebWindow::do_set_maximized(bool on) {
  if (auto r = alive(); !r) return r;
  if (on) {
    gtk_window_maximize(GTK_WINDOW(window_));
  } else {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  }
  return {};
}

WindowResult GtkWebWindow::do_set_decorations(bool on) {
  if (auto r = alive(); !r) return r;
  gtk_window_set_decorated(GTK_WINDOW(window_), on);
  return {};
}

// Colours both the window, through the style provider, and the web view, which covers it. Without
// a colour the style is emptied and the view goes back to opaque white.
WindowResult GtkWebWindow::do_set_background_color(std::optional<Rgba> colour) {
  if (auto r = alive(); !r) return r;
  std::string css;
  if (colour) {
    // Alpha in thousandths, written with whole numbers so that no locale can put a decimal comma
    // into the CSS: 128 gives 501 and is written 0.501, 255 gives 1000 and is written 1.000.
    unsigned alpha = colour->a * 1000u / 255u;
    // The longest text, with three digits for each colour, is 53 characters.
    char text[96];
    std::snprintf(text, sizeof text, "window { background-color: rgba(%u,%u,%u,%u.%03u); }", unsigned{colour->r},
                  unsigned{colour->g}, unsigned{colour->b}, alpha / 1000u, alpha % 1000u);
    css = text;
  }
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(css_, css.c_str(), static_cast<gssize>(css.size()), &error)) {
    std::string text = error ? error->message : "the window's background could not be set";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  GdkRGBA rgba = colour ? to_gdk(*colour) : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(view_, &rgba);
  return {};
}

// GTK emits "destroy" during this call, so on_destroy has sent its event and cleared window_ by
// the time it returns. The "delete-event" signal is not involved, so no CloseRequested goes out.
WindowResult GtkWebWindow::do_destroy() {
  if (auto r = alive(); !r) return r;
  gtk_widget_destroy(window_);
  return {};
}

// do_is_minimized changes its answer when the window manager's state event arrives, not on return
// from here.
WindowResult GtkWebWindow::do_minimize() {
  if (auto r = alive(); !r) return r;
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

WindowResult GtkWebWindow::do_print() {
  if (auto r = alive(); !r) return r;
  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  // The print dialog is modal over the window; printing goes on after it closes.
  webkit_print_operation_run_dialog(operation, GTK_WINDOW(window_));
  g_object_unref(operation);
  return {};
}

// Tells whether the window is shown as far as GTK knows; a minimised or covered window still
// counts as visible.
std::expected<bool, std::string> GtkWebWindow::do_is_visible() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return gtk_widget_get_visible(window_) != FALSE;
}

std::expected<bool, std::string> GtkWebWindow::do_is_fullscreen() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::expected<bool, std::string> GtkWebWindow::do_is_maximized() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
}

std::expected<bool, std::string> GtkWebWindow::do_is_minimized() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::expected<bool, std::string> GtkWebWindow::do_is_decorated() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return gtk_window_get_decorated(GTK_WINDOW(window_)) != FALSE;
}

std::expected<Position, std::string> GtkWebWindow::do_outer_position() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  gint x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  double s = scale();
  return Position{static_cast<std::int32_t>(std::lround(x * s)), static_cast<std::int32_t>(std::lround(y * s))};
}

std::expected<Size, std::string> GtkWebWindow::do_outer_size() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  gint width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  double s = scale();
  return Size{static_cast<std::uint32_t>(std::lround(width * s)), static_cast<std::uint32_t>(std::lround(height * s))};
}

// Finding no monitor is an empty value, not an error; the error is kept for a destroyed window.
std::expected<std::optional<Monitor>, std::string> GtkWebWindow::do_current_monitor() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  GdkMonitor* monitor = monitor_at_window();
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(to_monitor(monitor));
}

std::expected<bool, std::string> GtkWebWindow::do_is_focused() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE;
}

std::expected<Position, std::string> GtkWebWindow::do_inner_position() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  GdkWindow* area = gtk_widget_get_window(GTK_WIDGET(view_));
  if (area == nullptr) return do_outer_position();  // not realised yet: no frame around it either
  gint x = 0, y = 0;
  gdk_window_get_origin(area, &x, &y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
  double s = scale();
  return Position{static_cast<std::int32_t>(std::lround((x + allocation.x) * s)),
                  static_cast<std::int32_t>(std::lround((y + allocation.y) * s))};
}

std::expected<Size, std::string> GtkWebWindow::do_inner_size() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  double s = scale();
  return Size{static_cast<std::uint32_t>(std::lround(gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * s)),
              static_cast<std::uint32_t>(std::lround(gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * s))};
}

std::expected<double, std::string> GtkWebWindow::do_scale_factor() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return scale();
}

std::expected<std::string, std::string> GtkWebWindow::do_title() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  // GTK returns null for a window without a title, which a std::string cannot be built from.
  const gchar* title = gtk_window_get_title(GTK_WINDOW(window_));
  return std::string(title ? title : "");
}

// A theme fixed in the configuration wins over the desktop's settings.
std::expected<Theme, std::string> GtkWebWindow::do_theme() {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  if (config().theme) return *config().theme;
  // Following the system: its preference for dark, or a theme named dark.
  GtkSettings* settings = gtk_widget_get_settings(window_);
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // Either sign is enough: "Adwaita-dark" counts as dark even if the preference is off.
  bool dark = prefer_dark || (name != nullptr && g_str_has_suffix(name, "-dark"));
  // g_object_get returned a copy of the name; g_free accepts null if there was none.
  g_free(name);
  return dark ? Theme::Dark : Theme::Light;
}

}  // namespace fw::gtk
