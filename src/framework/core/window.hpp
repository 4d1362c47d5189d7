#pragma once
// Windows of the application. Every operation runs on the main thread: called
// from another thread it is sent there and waited for. Backends implement the
// `do_` operations, which are always called on the main thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/geometry.hpp"

namespace fw {

class App;

enum class Theme { Light, Dark };

// The label of the program's first window, also the label of a window
// definition that names none.
inline constexpr std::string_view kMainWindowLabel = "main";

// A window definition; the member initialisers are the reader's defaults.
// The reader accepts further keys that no backend acts on and keeps nothing
// of them (tools/generate_config.py; the README lists them).
struct WindowConfig {
  std::string label{kMainWindowLabel};
  std::string url = "index.html";  // a path of the application's own scheme, or an external URL
  std::string title;
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Position> position;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
  bool resizable = true;
  std::optional<Rgba> background;
  bool create = true;
  // Reported by the window queries (is_maximizable and the like); the window
  // itself keeps the backend's own behaviour.
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  std::optional<Theme> theme;  // none: follows the system

  bool operator==(const WindowConfig&) const = default;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
  WindowEventKind kind;
  Position position;  // Moved
  Size size;          // Resized
};

using WindowResult = std::expected<void, std::string>;

// The answer of every operation on a window that is gone.
inline constexpr std::string_view kWindowDestroyed = "the window is destroyed";

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(App& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const noexcept { return config_.label; }
  const WindowConfig& config() const noexcept { return config_; }
  App& app() const noexcept { return app_; }

  WindowResult show();
  WindowResult hide();
  WindowResult set_focus();
  WindowResult unminimize();
  WindowResult center();
  WindowResult set_position(Position position);
  WindowResult set_size(Size size);
  WindowResult set_fullscreen(bool on);
  WindowResult set_maximized(bool on);
  WindowResult set_decorations(bool on);
  WindowResult set_background_color(std::optional<Rgba> colour);  // window and web view
  WindowResult destroy();
  WindowResult minimize();
  // Prints the page, asking the user how with the platform's print dialog.
  WindowResult print();

  std::expected<bool, std::string> is_visible();
  std::expected<bool, std::string> is_fullscreen();
  std::expected<bool, std::string> is_maximized();
  std::expected<bool, std::string> is_minimized();
  std::expected<bool, std::string> is_decorated();
  std::expected<Position, std::string> outer_position();
  std::expected<Size, std::string> outer_size();
  std::expected<std::optional<Monitor>, std::string> current_monitor();
  std::expected<bool, std::string> is_focused();
  // The page's area inside the window's frame, on the screen.
  std::expected<Position, std::string> inner_position();
  std::expected<Size, std::string> inner_size();
  std::expected<double, std::string> scale_factor();
  std::expected<std::string, std::string> title();
  std::expected<Theme, std::string> theme();

  // Delivers an event to the page of this window's web view; any thread.
  virtual void emit_to_page(std::string_view event, std::string_view payload_json) = 0;

 protected:
  virtual WindowResult do_show() = 0;
  virtual WindowResult do_hide() = 0;
  virtual WindowResult do_set_focus() = 0;
  virtual WindowResult do_unminimize() = 0;
  virtual WindowResult do_center() = 0;
  virtual WindowResult do_set_position(Position position) = 0;
  virtual WindowResult do_set_size(Size size) = 0;
  virtual WindowResult do_set_fullscreen(bool on) = 0;
  virtual WindowResult do_set_maximized(bool on) = 0;
  virtual WindowResult do_set_decorations(bool on) = 0;
  virtual WindowResult do_set_background_color(std::optional<Rgba> colour) = 0;
  virtual WindowResult do_destroy() = 0;
  virtual WindowResult do_minimize() = 0;
  virtual WindowResult do_print() = 0;
  virtual std::expected<bool, std::string> do_is_visible() = 0;
  virtual std::expected<bool, std::string> do_is_fullscreen() = 0;
  virtual std::expected<bool, std::string> do_is_maximized() = 0;
  virtual std::expected<bool, std::string> do_is_minimized() = 0;
  virtual std::expected<bool, std::string> do_is_decorated() = 0;
  virtual std::expected<Position, std::string> do_outer_position() = 0;
  virtual std::expected<Size, std::string> do_outer_size() = 0;
  virtual std::expected<std::optional<Monitor>, std::string> do_current_monitor() = 0;
  virtual std::expected<bool, std::string> do_is_focused() = 0;
  virtual std::expected<Position, std::string> do_inner_position() = 0;
  virtual std::expected<Size, std::string> do_inner_size() = 0;
  virtual std::expected<double, std::string> do_scale_factor() = 0;
  virtual std::expected<std::string, std::string> do_title() = 0;
  virtual std::expected<Theme, std::string> do_theme() = 0;

 private:
  App& app_;
  WindowConfig config_;
};

}  // namespace fw
