#include "framework/services/window_service.hpp"

#include <array>
#include <cstdint>

#include "framework/core/app.hpp"
#include "framework/services/service_command.hpp"

namespace fw {
namespace {

Json position_json(Position p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(Size s) { return Json{{"width", s.width}, {"height", s.height}}; }

Json optional_monitor_json(const std::optional<Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : Json(nullptr);
}

// The window the command works on: `label`, else the calling window.
std::expected<std::shared_ptr<Window>, std::string> target(App& app, const NativeCall& call) {
  auto label = read_optional_argument<std::string>(call, "label");
  if (!label) return std::unexpected(label.error());
  const std::string& name = label->value_or(call.webview.label());
  auto window = app.get_window(name);
  if (!window) return std::unexpected("window `" + name + "` not found");
  return window;
}

// A query of the target window, turned into JSON.
template <auto Query, auto ToJson>
CommandResult query(App*& app, const NativeCall& call) {
  auto window = target(*app, call);
  if (!window) return std::unexpected(window.error());
  auto value = ((**window).*Query)();
  if (!value) return std::unexpected(value.error());
  return ToJson(*value);
}

// A setting of the window's definition that this program never changes.
template <bool WindowConfig::*Flag>
CommandResult config_flag(App*& app, const NativeCall& call) {
  auto window = target(*app, call);
  if (!window) return std::unexpected(window.error());
  return Json((*window)->config().*Flag);
}

template <auto Operation>
CommandResult operate(App*& app, const NativeCall& call) {
  auto window = target(*app, call);
  if (!window) return std::unexpected(window.error());
  if (auto done = Operation(**window); !done) return std::unexpected(done.error());
  return Json(nullptr);
}

Json same(const auto& value) { return Json(value); }
Json theme_json(Theme theme) { return Json(theme == Theme::Dark ? "dark" : "light"); }

CommandResult get_all_windows(App*& app, const NativeCall&) {
  Json labels = Json::array();
  for (const auto& window : app->windows()) labels.push_back(window->label());
  return labels;
}

CommandResult available_monitors(App*& app, const NativeCall&) {
  auto monitors = app->available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  Json out = Json::array();
  for (const auto& m : *monitors) out.push_back(monitor_json(m));
  return out;
}

CommandResult primary_monitor(App*& app, const NativeCall&) {
  auto monitor = app->primary_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  return optional_monitor_json(*monitor);
}

CommandResult monitor_from_point(App*& app, const NativeCall& call) {
  auto point = read_arguments(call, Required<std::int32_t>{"x"}, Required<std::int32_t>{"y"});
  if (!point) return std::unexpected(point.error());
  auto monitors = app->available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  const Position at{std::get<0>(*point), std::get<1>(*point)};
  for (const auto& m : *monitors) {
    if (m.contains(at)) return monitor_json(m);
  }
  return Json(nullptr);
}

CommandResult cursor_position(App*& app, const NativeCall&) {
  auto position = app->run_on_main([&] { return app->backend().cursor_position(); });
  if (!position) return std::unexpected(position.error());
  if (!*position) return std::unexpected(position->error());
  return position_json(**position);
}

// A window is never disabled in this program: it always takes input.
CommandResult is_enabled(App*& app, const NativeCall& call) {
  auto window = target(*app, call);
  if (!window) return std::unexpected(window.error());
  return Json(true);
}

CommandResult internal_toggle_maximize(App*& app, const NativeCall& call) {
  auto window = target(*app, call);
  if (!window) return std::unexpected(window.error());
  const WindowConfig& config = (*window)->config();
  if (!config.resizable || !config.maximizable) return Json(nullptr);
  auto maximized = (*window)->is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  if (auto done = (*window)->set_maximized(!*maximized); !done) return std::unexpected(done.error());
  return Json(nullptr);
}

CommandResult set_fullscreen(App*& app, const NativeCall& call) {
  auto window = target(*app, call);
  if (!window) return std::unexpected(window.error());
  auto value = read_argument<bool>(call, "value");
  if (!value) return std::unexpected(value.error());
  if (auto done = (*window)->set_fullscreen(*value); !done) return std::unexpected(done.error());
  return Json(nullptr);
}

constexpr std::array<ServiceCommand<App*>, 31> kWindowCommands{{
    {"available_monitors", Place::Inline, available_monitors},
    {"current_monitor", Place::Inline, query<&Window::current_monitor, optional_monitor_json>},
    {"cursor_position", Place::Inline, cursor_position},
    {"get_all_windows", Place::Inline, get_all_windows},
    {"inner_position", Place::Inline, query<&Window::inner_position, position_json>},
    {"inner_size", Place::Inline, query<&Window::inner_size, size_json>},
    {"internal_toggle_maximize", Place::Inline, internal_toggle_maximize},
    {"is_always_on_top", Place::Inline, config_flag<&WindowConfig::always_on_top>},
    {"is_closable", Place::Inline, config_flag<&WindowConfig::closable>},
    {"is_decorated", Place::Inline, query<&Window::is_decorated, same<bool>>},
    {"is_enabled", Place::Inline, is_enabled},
    {"is_focused", Place::Inline, query<&Window::is_focused, same<bool>>},
    {"is_fullscreen", Place::Inline, query<&Window::is_fullscreen, same<bool>>},
    {"is_maximizable", Place::Inline, config_flag<&WindowConfig::maximizable>},
    {"is_maximized", Place::Inline, query<&Window::is_maximized, same<bool>>},
    {"is_minimizable", Place::Inline, config_flag<&WindowConfig::minimizable>},
    {"is_minimized", Place::Inline, query<&Window::is_minimized, same<bool>>},
    {"is_resizable", Place::Inline, config_flag<&WindowConfig::resizable>},
    {"is_visible", Place::Inline, query<&Window::is_visible, same<bool>>},
    {"maximize", Place::Inline, operate<[](Window& w) { return w.set_maximized(true); }>},
    {"minimize", Place::Inline, operate<[](Window& w) { return w.minimize(); }>},
    {"monitor_from_point", Place::Inline, monitor_from_point},
    {"outer_position", Place::Inline, query<&Window::outer_position, position_json>},
    {"outer_size", Place::Inline, query<&Window::outer_size, size_json>},
    {"primary_monitor", Place::Inline, primary_monitor},
    {"scale_factor", Place::Inline, query<&Window::scale_factor, same<double>>},
    {"set_focus", Place::Inline, operate<[](Window& w) { return w.set_focus(); }>},
    {"set_fullscreen", Place::Inline, set_fullscreen},
    {"theme", Place::Inline, query<&Window::theme, theme_json>},
    {"title", Place::Inline, query<&Window::title, same<std::string>>},
    {"unminimize", Place::Inline, operate<[](Window& w) { return w.unminimize(); }>},
}};

// Every window holds one web view, labelled like its window, filling it.
CommandResult get_all_webviews(App*& app, const NativeCall&) {
  Json out = Json::array();
  for (const auto& window : app->windows()) {
    out.push_back(Json{{"label", window->label()}, {"window_label", window->label()}});
  }
  return out;
}

CommandResult webview_position(App*& app, const NativeCall& call) {
  auto window = target(*app, call);
  if (!window) return std::unexpected(window.error());
  return position_json(Position{0, 0});
}

// The developer tools are left out of this program.
CommandResult internal_toggle_devtools(App*&, const NativeCall&) {
  return std::unexpected(not_supported("webview", "internal_toggle_devtools"));
}

constexpr std::array<ServiceCommand<App*>, 5> kWebviewCommands{{
    {"get_all_webviews", Place::Inline, get_all_webviews},
    {"webview_position", Place::Inline, webview_position},
    {"webview_size", Place::Inline, query<&Window::inner_size, size_json>},
    {"internal_toggle_devtools", Place::Inline, internal_toggle_devtools},
    {"print", Place::Inline, operate<[](Window& w) { return w.print(); }>},
}};

}  // namespace

Json monitor_json(const Monitor& monitor) {
  return Json{{"name", monitor.name ? Json(*monitor.name) : Json(nullptr)},
              {"position", position_json(monitor.position)},
              {"size", size_json(monitor.size)},
              {"scale_factor", monitor.scale_factor}};
}

std::expected<void, std::string> WindowService::initialize(App& app) {
  app_ = std::make_shared<App*>(&app);
  return {};
}

bool WindowService::handle_call(std::string_view command, NativeCall& call) {
  return run_service_command<App*>(kWindowCommands, app_, command, call);
}

std::expected<void, std::string> WebviewService::initialize(App& app) {
  app_ = std::make_shared<App*>(&app);
  return {};
}

bool WebviewService::handle_call(std::string_view command, NativeCall& call) {
  return run_service_command<App*>(kWebviewCommands, app_, command, call);
}

}  // namespace fw
