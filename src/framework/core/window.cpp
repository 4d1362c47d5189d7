/*
 * Gives the public window operations their hop to the main thread: each wraps its do_ counterpart
 * in a lambda, and on_main passes that to the App's run_on_main and returns the answer. Callers
 * see a single std::expected, whose error comes from either the backend or the executor. On the
 * calling thread the methods touch no member but app_.
 */
#include "framework/core/window.hpp"

#include "framework/core/app.hpp"

namespace fw {
namespace {

// Runs a window operation on the main thread and folds the executor's own
// failure (the loop has ended) into the operation's result.
template <class F>
auto on_main(App& app, F op) -> std::invoke_result_t<F&> {
  // The result is nested: for is_visible it is an expected around an expected<bool, std::string>.
  // An outer error is handed on as the operation's own, so op has to return an expected whose
  // error can be built from it. Otherwise the inner expected is moved out, whether it holds a
  // value or an error.
  auto result = app.run_on_main(std::move(op));
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

}  // namespace

// The lambda holds a bare this, so the window has to stay alive until the call returns, including
// any wait for the main thread.
WindowResult Window::show() { return on_main(app_, [this] { return do_show(); }); }
WindowResult Window::hide() { return on_main(app_, [this] { return do_hide(); }); }
WindowResult Window::set_focus() { return on_main(app_, [this] { return do_set_focus(); }); }
WindowResult Window::unminimize() { return on_main(app_, [this] { return do_unminimize(); }); }
WindowResult Window::center() { return on_main(app_, [this] { return do_center(); }); }
// The argument is captured by value, so the main thread works on a copy and not on the caller's
// stack.
WindowResult Window::set_position(Position p) { return on_main(app_, [this, p] { return do_set_position(p); }); }
WindowResult Window::set_size(Size s) { return on_main(app_, [this, s] { return do_set_size(s); }); }
WindowResult Window::set_fullscreen(bool on) { return on_main(app_, [this, on] { return do_set_fullscreen(on); }); }
WindowResult Window::set_maximized(bool on) { return on_main(app_, [this, on] { return do_set_maximized(on); }); }
WindowResult Window::set_decorations(bool on) { return on_main(app_, [this, on] { return do_set_decorations(on); }); }
// An empty colour is passed on unchanged; its meaning is left to the backend's
// do_set_background_color.
WindowResult Window::set_background_color(std::optional<Rgba> c) {
  return on_main(app_, [this, c] { return do_set_background_color(c); });
}
WindowResult Window::destroy() { return on_main(app_, [this] { return do_destroy(); }); }
WindowResult Window::minimize() { return on_main(app_, [this] { return do_minimize(); }); }
WindowResult Window::print() { return on_main(app_, [this] { return do_print(); }); }

// A query can fail as well as answer false. An expected holding false is itself true in a
// condition, so callers have to look at both the expected and its value.
std::expected<bool, std::string> Window::is_visible() { return on_main(app_, [this] { return do_is_visible(); }); }
std::expected<bool, std::string> Window::is_fullscreen() {
  return on_main(app_, [this] { return do_is_fullscreen(); });
}
std::expected<bool, std::string> Window::is_maximized() {
  return on_main(app_, [this] { return do_is_maximized(); });
}
std::expected<bool, std::string> Window::is_minimized() {
  return on_main(app_, [this] { return do_is_minimized(); });
}
std::expected<bool, std::string> Window::is_decorated() {
  return on_main(app_, [this] { return do_is_decorated(); });
}
std::expected<Position, std::string> Window::outer_position() {
  return on_main(app_, [this] { return do_outer_position(); });
}
std::expected<Size, std::string> Window::outer_size() { return on_main(app_, [this] { return do_outer_size(); }); }
// An error means that the query failed; a success with an empty optional is an answer that names
// no monitor.
std::expected<std::optional<Monitor>, std::string> Window::current_monitor() {
  return on_main(app_, [this] { return do_current_monitor(); });
}

std::expected<bool, std::string> Window::is_focused() { return on_main(app_, [this] { return do_is_focused(); }); }
std::expected<Position, std::string> Window::inner_position() {
  return on_main(app_, [this] { return do_inner_position(); });
}
std::expected<Size, std::string> Window::inner_size() { return on_main(app_, [this] { return do_inner_size(); }); }
std::expected<double, std::string> Window::scale_factor() {
  return on_main(app_, [this] { return do_scale_factor(); });
}
std::expected<std::string, std::string> Window::title() { return on_main(app_, [this] { return do_title(); }); }
std::expected<Theme, std::string> Window::theme() { return on_main(app_, [this] { return do_theme(); }); }

}  // namespace fw
