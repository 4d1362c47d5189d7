#pragma once
// A top-level GTK window holding one web view (internal to the GTK backend).

#include <webkit2/webkit2.h>

#include <optional>

#include "framework/core/window.hpp"

namespace fw::gtk {

class GtkBackend;

class GtkWebWindow final : public Window {
 public:
  GtkWebWindow(App& app, const WindowConfig& config, GtkBackend& backend, WebKitWebContext* context);
  ~GtkWebWindow() override;

  // Builds the widgets and starts loading the page; main thread.
  void open();

  void emit_to_page(std::string_view event, std::string_view payload_json) override;
  // The top-level window, for dialogs over it; none once destroyed.
  GtkWindow* gtk_window() const { return destroyed_ || window_ == nullptr ? nullptr : GTK_WINDOW(window_); }

 protected:
  WindowResult do_show() override;
  WindowResult do_hide() override;
  WindowResult do_set_focus() override;
  WindowResult do_unminimize() override;
  WindowResult do_center() override;
  WindowResult do_set_position(Position position) override;
  WindowResult do_set_size(Size size) override;
  WindowResult do_set_fullscreen(bool on) override;
  WindowResult do_set_maximized(bool on) override;
  WindowResult do_set_decorations(bool on) override;
  WindowResult do_set_background_color(std::optional<Rgba> colour) override;
  WindowResult do_destroy() override;
  WindowResult do_minimize() override;
  WindowResult do_print() override;
  std::expected<bool, std::string> do_is_visible() override;
  std::expected<bool, std::string> do_is_fullscreen() override;
  std::expected<bool, std::string> do_is_maximized() override;
  std::expected<bool, std::string> do_is_minimized() override;
  std::expected<bool, std::string> do_is_decorated() override;
  std::expected<Position, std::string> do_outer_position() override;
  std::expected<Size, std::string> do_outer_size() override;
  std::expected<std::optional<Monitor>, std::string> do_current_monitor() override;
  std::expected<bool, std::string> do_is_focused() override;
  std::expected<Position, std::string> do_inner_position() override;
  std::expected<Size, std::string> do_inner_size() override;
  std::expected<double, std::string> do_scale_factor() override;
  std::expected<std::string, std::string> do_title() override;
  std::expected<Theme, std::string> do_theme() override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);

  WindowResult alive() const;
  // The monitor that holds the window's top-left corner, else the nearest one.
  GdkMonitor* monitor_at_window() const;
  double scale() const;
  // Handles one call posted by the page, answered through `reply`; main thread.
  void receive_call(std::string_view text, JSCValue* message, WebKitScriptMessageReply* reply);
  void run_script(const std::string& script);
  void send_event(WindowEventKind kind, Position position = {}, Size size = {});

  GtkBackend& backend_;
  WebKitWebContext* context_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  bool destroyed_ = false;
  GdkWindowState state_{};
  // Last position asked for, kept for full screen on the monitor it names.
  std::optional<Position> requested_position_;
};

}  // namespace fw::gtk
