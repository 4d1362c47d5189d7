#pragma once
// Windows of the application. Every operation runs on the main thread: called
// from another thread it is sent there and waited for. Backends implement the
// `do_` operations, which are always called on the main thread.

#include <array>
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
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Throttle, Suspend };
enum class ScrollBarStyle { Default, FluentOverlay };

// The label of the program's first window, also the label of a window
// definition that names none.
inline constexpr std::string_view kMainWindowLabel = "main";

// A window definition; the member initialisers are the reader's defaults.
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
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  std::optional<Size> max_size;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focusable = true;
  bool transparent = false;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;  // none: follows the system
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;  // none: the framework decides
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;

  bool operator==(const WindowConfig&) const = default;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
  WindowEventKind kind;
  Position position;  // Moved
  Size size;          // Resized
};

using WindowResult = std::expected<void, std::string>;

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
