/*
 * Simulates a window as fields in memory guarded by one mutex. Operations pass through `begin`,
 * which logs the name and may refuse, and only then change the fields; queries skip the log and
 * fail once the window is destroyed. Monitor data and injected failures come from the backend,
 * while lifecycle events go to the application. The mutex is not recursive, so it is released
 * before calling the application, the page sink or another method that locks.
 */
#include "framework/headless/headless_window.hpp"

#include "framework/core/app.hpp"
#include "framework/headless/headless_backend.hpp"

namespace fw {

HeadlessWindow::HeadlessWindow(App& app, const WindowConfig& config, HeadlessBackend& backend)
    : Window(app, config),
      backend_(backend),
      visible_(config.visible),
      fullscreen_(config.fullscreen),
      maximized_(config.maximized),
      decorations_(config.decorations),
      position_(config.position.value_or(Position{})),
      size_(config.size),
      background_(config.background) {
  if (config.center) {
    if (auto monitor = backend_.primary_monitor()) {
      // Halves are cast to signed before subtracting, so a window larger than its monitor gets a
      // negative offset instead of wrapping. On a 1920x1080 monitor at (0, 0), an 800x600 window
      // lands at (960 - 400, 540 - 300) = (560, 240).
      position_ = Position{monitor->position.x + static_cast<std::int32_t>(monitor->size.width / 2) -
                               static_cast<std::int32_t>(size_.width / 2),
                           monitor->position.y + static_cast<std::int32_t>(monitor->size.height / 2) -
                               static_cast<std::int32_t>(size_.height / 2)};
    }
  }
}

// Events for a destroyed window are dropped silently. The lock covers just the check, so a sink
// may query this window without deadlocking.
void HeadlessWindow::emit_to_page(std::string_view event, std::string_view payload_json) {
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
  }
  backend_.deliver_page_event(label(), event, payload_json);
}

// The name is logged before either check, so `operations` lists refused attempts too. Destruction
// is tested first and wins over an injected failure.
WindowResult HeadlessWindow::begin(std::string_view name) {
  std::lock_guard lock(mutex_);
  operations_.emplace_back(name);
  if (destroyed_) return std::unexpected(std::string(kWindowDestroyed));
  if (backend_.operation_fails(name)) return std::unexpected("injected failure: " + std::string(name));
  return {};
}

std::vector<std::string> HeadlessWindow::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

std::optional<Rgba> HeadlessWindow::background() const {
  std::lock_guard lock(mutex_);
  return background_;
}

bool HeadlessWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

void HeadlessWindow::request_close() {
  // Keeps the window alive through both steps, since handling the events may release the last
  // other handle.
  auto self = shared_from_this();
  app().window_event(*this, WindowEvent{WindowEventKind::CloseRequested, {}, {}});
  (void)do_destroy();
}

// Changes the state without `begin`, so it is not logged and an injected "minimize" failure does
// not stop it.
void HeadlessWindow::user_minimize() {
  std::lock_guard lock(mutex_);
  minimized_ = true;
  focused_ = false;
}

WindowResult HeadlessWindow::do_show() { return change("show", [&] { visible_ = true; }); }
WindowResult HeadlessWindow::do_hide() { return change("hide", [&] { visible_ = false; }); }
WindowResult HeadlessWindow::do_set_focus() { return change("set_focus", [&] { focused_ = true; }); }
WindowResult HeadlessWindow::do_unminimize() { return change("unminimize", [&] { minimized_ = false; }); }
WindowResult HeadlessWindow::do_set_position(Position p) { return change("set_position", [&] { position_ = p; }); }
WindowResult HeadlessWindow::do_set_size(Size s) { return change("set_size", [&] { size_ = s; }); }
WindowResult HeadlessWindow::do_set_fullscreen(bool on) { return change("set_fullscreen", [&] { fullscreen_ = on; }); }
WindowResult HeadlessWindow::do_set_maximized(bool on) { return change("set_maximized", [&] { maximized_ = on; }); }
WindowResult HeadlessWindow::do_set_decorations(bool on) {
  return change("set_decorations", [&] { decorations_ = on; });
}
WindowResult HeadlessWindow::do_set_background_color(std::optional<Rgba> c) {
  return change("set_background_color", [&] { background_ = c; });
}

// Focus is lost here and `do_unminimize` does not give it back; visibility stays as it was.
WindowResult HeadlessWindow::do_minimize() {
  return change("minimize", [&] {
    minimized_ = true;
    focused_ = false;
  });
}
WindowResult HeadlessWindow::do_print() { return change("print", [] {}); }

WindowResult HeadlessWindow::do_center() {
  // `begin` has released the mutex by the time it returns, which `do_current_monitor` needs
  // because it locks the same one.
  if (auto r = begin("center"); !r) return r;
  auto monitor = do_current_monitor();
  std::lock_guard lock(mutex_);
  // Without a monitor the position stays put and the call still succeeds.
  if (monitor && *monitor) {
    const Monitor& m = **monitor;
    position_ = Position{m.position.x + static_cast<std::int32_t>(m.size.width / 2) -
                             static_cast<std::int32_t>(size_.width / 2),
                         m.position.y + static_cast<std::int32_t>(m.size.height / 2) -
                             static_cast<std::int32_t>(size_.height / 2)};
  }
  return {};
}

WindowResult HeadlessWindow::do_destroy() {
  // A repeated destroy is refused here, so it sends no second Destroyed event.
  if (auto r = begin("destroy"); !r) return r;
  auto self = shared_from_this();  // the application drops its handle below
  {
    std::lock_guard lock(mutex_);
    // Set before the event goes out, so a handler that queries the window already gets the
    // destroyed error.
    destroyed_ = true;
    visible_ = false;
  }
  app().window_event(*this, WindowEvent{WindowEventKind::Destroyed, {}, {}});
  return {};
}

std::expected<bool, std::string> HeadlessWindow::do_is_visible() { return read(visible_); }
std::expected<bool, std::string> HeadlessWindow::do_is_fullscreen() { return read(fullscreen_); }
std::expected<bool, std::string> HeadlessWindow::do_is_maximized() { return read(maximized_); }
std::expected<bool, std::string> HeadlessWindow::do_is_minimized() { return read(minimized_); }
std::expected<bool, std::string> HeadlessWindow::do_is_decorated() { return read(decorations_); }
std::expected<Position, std::string> HeadlessWindow::do_outer_position() { return read(position_); }
std::expected<Size, std::string> HeadlessWindow::do_outer_size() { return read(size_); }

std::expected<bool, std::string> HeadlessWindow::do_is_focused() { return read(focused_); }
// A headless window has no frame: its page fills it.
std::expected<Position, std::string> HeadlessWindow::do_inner_position() { return read(position_); }
std::expected<Size, std::string> HeadlessWindow::do_inner_size() { return read(size_); }
std::expected<double, std::string> HeadlessWindow::do_scale_factor() {
  auto monitor = do_current_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  // An empty monitor is not an error: the scale falls back to 1.0.
  return *monitor ? (*monitor)->scale_factor : 1.0;
}
std::expected<std::string, std::string> HeadlessWindow::do_title() { return read(config().title); }
std::expected<Theme, std::string> HeadlessWindow::do_theme() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return std::unexpected(std::string(kWindowDestroyed));
  return config().theme.value_or(Theme::Light);
}

// Picks the monitor by the window's top-left position alone, not by its centre or overlap. The
// position is copied so that the backend is asked without the lock held.
std::expected<std::optional<Monitor>, std::string> HeadlessWindow::do_current_monitor() {
  Position at;
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return std::unexpected(std::string(kWindowDestroyed));
    at = position_;
  }
  auto monitors = backend_.monitors();
  for (const auto& m : monitors) {
    // If monitors overlap, the first in the backend's order wins.
    if (m.contains(at)) return std::optional<Monitor>(m);
  }
  // A position outside every monitor falls back to the primary one; if there is none either, the
  // result is a success holding an empty optional.
  return backend_.primary_monitor();
}

}  // namespace fw
