/*
 * Answers the page's window and web-view commands from two constant tables, one for each service.
 * Most rows first resolve a window through WindowTarget and then pass it to a small template that
 * turns a Window member into a JSON value, a flag or an error text. The others take the calling
 * app, for the monitors, the cursor and the lists of windows and views. Nothing is cached here:
 * each call reads the app or the window afresh.
 */
#include "framework/services/window_service.hpp"

#include <array>
#include <cstdint>

#include "framework/core/app.hpp"
#include "framework/core/binding.hpp"
#include "framework/services/unsupported_service.hpp"

namespace fw {
namespace {

Json position_json(Position p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(Size s) { return Json{{"width", s.width}, {"height", s.height}}; }

// Having no monitor is an answer and not an error: the page gets null.
Json optional_monitor_json(const std::optional<Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : Json(nullptr);
}

// The window the command works on: `label`, else the calling window.
struct WindowTarget {
  // A missing `label` falls back to the calling view's own label, which also names its window; a
  // label that cannot be read is an error and never falls back. The returned shared pointer keeps
  // the window object alive while the body uses it.
  static std::expected<std::shared_ptr<Window>, std::string> take(const NativeCall& call) {
    auto label = read_optional_argument<std::string>(call, "label");
    if (!label) return std::unexpected(label.error());
    // `value_or` returns a new string; binding it to a const reference keeps it alive to the end
    // of the function.
    const std::string& name = label->value_or(call.webview.label());
    auto window = call.webview.app().get_window(name);
    if (!window) return std::unexpected("window `" + name + "` not found");
    return window;
  }
};

// A query of the target window, turned into JSON.
template <auto Query, auto ToJson>
std::expected<Json, std::string> query(const std::shared_ptr<Window>& window) {
  // The member pointer and the converter are template arguments, so each row gets a plain function
  // of its own. With inner_size and size_json, a size of 800 by 600 becomes {"width": 800,
  // "height": 600}, while a failed query passes its error text on unconverted.
  auto value = ((*window).*Query)();
  if (!value) return std::unexpected(value.error());
  return ToJson(*value);
}

// A setting of the window's definition that this program never changes.
template <bool WindowConfig::*Flag>
bool config_flag(const std::shared_ptr<Window>& window) {
  // Read from the definition and not from the live window, so there is no error to report.
  return window->config().*Flag;
}

// Takes a lambda without captures as a template argument, which lets a row hold the address of the
// resulting function. The lambda's result must convert to the expected type returned here.
template <auto Operation>
std::expected<void, std::string> operate(const std::shared_ptr<Window>& window) {
  return Operation(*window);
}

Json same(const auto& value) { return Json(value); }
// Any theme other than Dark is reported as light.
Json theme_json(Theme theme) { return Json(theme == Theme::Dark ? "dark" : "light"); }

Json get_all_windows(App& app) {
  // Starts as an array so that an app without windows answers [] and not null.
  Json labels = Json::array();
  for (const auto& window : app.windows()) labels.push_back(window->label());
  return labels;
}

std::expected<Json, std::string> available_monitors(App& app) {
  auto monitors = app.available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  Json out = Json::array();
  for (const auto& m : *monitors) out.push_back(monitor_json(m));
  return out;
}

std::expected<Json, std::string> primary_monitor(App& app) {
  auto monitor = app.primary_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  // Two layers: a failed lookup was returned as an error above, while a successful one that found
  // no primary monitor gives null.
  return optional_monitor_json(*monitor);
}

std::expected<Json, std::string> monitor_from_point(App& app, std::int32_t x, std::int32_t y) {
  auto monitors = app.available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  const Position at{x, y};
  // The first match in list order wins, so where monitors overlap, as mirrored ones do, the
  // earlier one is reported. A point outside all of them gives null, not an error.
  for (const auto& m : *monitors) {
    if (m.contains(at)) return monitor_json(m);
  }
  return Json(nullptr);
}

std::expected<Json, std::string> cursor_position(App& app) {
  auto position = app.run_on_main([&] { return app.backend().cursor_position(); });
  // Two results are nested: the outer one comes from run_on_main, the inner one from the backend.
  // Both have to be checked before the double dereference below.
  if (!position) return std::unexpected(position.error());
  if (!*position) return std::unexpected(position->error());
  return position_json(**position);
}

// A window is never disabled in this program: it always takes input.
bool is_enabled(const std::shared_ptr<Window>&) { return true; }

std::expected<void, std::string> internal_toggle_maximize(const std::shared_ptr<Window>& window) {
  const WindowConfig& config = window->config();
  // Either flag being off makes the toggle a silent success, so the page sees no error for a
  // window that may not be maximized.
  if (!config.resizable || !config.maximizable) return {};
  auto maximized = window->is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  // Sets the opposite of the state just read: a maximized window is restored, any other is
  // maximized. If the state cannot be read, nothing is changed.
  return window->set_maximized(!*maximized);
}

// Separate from `operate` because the body needs a second argument, the page's `value`.
std::expected<void, std::string> set_fullscreen(const std::shared_ptr<Window>& window, bool value) {
  return window->set_fullscreen(value);
}

// The entries after the place supply the body's parameters in order: for set_fullscreen,
// WindowTarget gives the window and Arg the flag. A body's signature and its row must therefore
// change together.
constexpr auto kWindowRows = sorted_by_length(std::array{
    row<"available_monitors", &available_monitors, Inline, CallingApp>(),
    row<"current_monitor", &query<&Window::current_monitor, optional_monitor_json>, Inline, WindowTarget>(),
    row<"cursor_position", &cursor_position, Inline, CallingApp>(),
    row<"get_all_windows", &get_all_windows, Inline, CallingApp>(),
    row<"inner_position", &query<&Window::inner_position, position_json>, Inline, WindowTarget>(),
    row<"inner_size", &query<&Window::inner_size, size_json>, Inline, WindowTarget>(),
    row<"internal_toggle_maximize", &internal_toggle_maximize, Inline, WindowTarget>(),
    row<"is_always_on_top", &config_flag<&WindowConfig::always_on_top>, Inline, WindowTarget>(),
    row<"is_closable", &config_flag<&WindowConfig::closable>, Inline, WindowTarget>(),
    row<"is_decorated", &query<&Window::is_decorated, same<bool>>, Inline, WindowTarget>(),
    row<"is_enabled", &is_enabled, Inline, WindowTarget>(),
    row<"is_focused", &query<&Window::is_focused, same<bool>>, Inline, WindowTarget>(),
    row<"is_fullscreen", &query<&Window::is_fullscreen, same<bool>>, Inline, WindowTarget>(),
    row<"is_maximizable", &config_flag<&WindowConfig::maximizable>, Inline, WindowTarget>(),
    row<"is_maximized", &query<&Window::is_maximized, same<bool>>, Inline, WindowTarget>(),
    row<"is_minimizable", &config_flag<&WindowConfig::minimizable>, Inline, WindowTarget>(),
    row<"is_minimized", &query<&Window::is_minimized, same<bool>>, Inline, WindowTarget>(),
    row<"is_resizable", &config_flag<&WindowConfig::resizable>, Inline, WindowTarget>(),
    row<"is_visible", &query<&Window::is_visible, same<bool>>, Inline, WindowTarget>(),
    row<"maximize", &operate<[](Window& w) { return w.set_maximized(true); }>, Inline, WindowTarget>(),
    row<"minimize", &operate<[](Window& w) { return w.minimize(); }>, Inline, WindowTarget>(),
    row<"monitor_from_point", &monitor_from_point, Inline, CallingApp, Arg<std::int32_t, "x">,
        Arg<std::int32_t, "y">>(),
    row<"outer_position", &query<&Window::outer_position, position_json>, Inline, WindowTarget>(),
    row<"outer_size", &query<&Window::outer_size, size_json>, Inline, WindowTarget>(),
    row<"primary_monitor", &primary_monitor, Inline, CallingApp>(),
    row<"scale_factor", &query<&Window::scale_factor, same<double>>, Inline, WindowTarget>(),
    row<"set_focus", &operate<[](Window& w) { return w.set_focus(); }>, Inline, WindowTarget>(),
    row<"set_fullscreen", &set_fullscreen, Inline, WindowTarget, Arg<bool, "value">>(),
    row<"theme", &query<&Window::theme, theme_json>, Inline, WindowTarget>(),
    row<"title", &query<&Window::title, same<std::string>>, Inline, WindowTarget>(),
    row<"unminimize", &operate<[](Window& w) { return w.unminimize(); }>, Inline, WindowTarget>(),
});
constexpr CommandSet kWindowCommands{kWindowRows};

// Every window holds one web view, labelled like its window, filling it.
Json get_all_webviews(App& app) {
  Json out = Json::array();
  for (const auto& window : app.windows()) {
    // Both fields carry the same label: a window `main` gives {"label": "main", "window_label":
    // "main"}.
    out.push_back(Json{{"label", window->label()}, {"window_label", window->label()}});
  }
  return out;
}

// The position needs nothing from the window, but taking it still makes WindowTarget look the
// label up, so an unknown one is noticed.
Json webview_position(const std::shared_ptr<Window>&) { return position_json(Position{0, 0}); }

// webview_size reuses the window's inner size, which is right only as long as the view fills its
// window.
constexpr auto kWebviewRows = sorted_by_length(std::array{
    row<"get_all_webviews", &get_all_webviews, Inline, CallingApp>(),
    row<"webview_position", &webview_position, Inline, WindowTarget>(),
    row<"webview_size", &query<&Window::inner_size, size_json>, Inline, WindowTarget>(),
    // The developer tools are left out of this program.
    row<"internal_toggle_devtools", &not_supported_here<"webview", "internal_toggle_devtools">, Inline>(),
    row<"print", &operate<[](Window& w) { return w.print(); }>, Inline, WindowTarget>(),
});
constexpr CommandSet kWebviewCommands{kWebviewRows};

}  // namespace

// A monitor without a name still gets the `name` key, set to null, so the object has the same four
// keys in every case.
Json monitor_json(const Monitor& monitor) {
  return Json{{"name", monitor.name ? Json(*monitor.name) : Json(nullptr)},
              {"position", position_json(monitor.position)},
              {"size", size_json(monitor.size)},
              {"scale_factor", monitor.scale_factor}};
}

bool WindowService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(kWindowCommands.find(command), std::move(call));
}

// Searches the web-view table alone: `title` finds no row here, although the window service has
// one.
bool WebviewService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(kWebviewCommands.find(command), std::move(call));
}

}  // namespace fw
