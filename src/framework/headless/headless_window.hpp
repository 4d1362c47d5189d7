#pragma once
// A window of the headless backend: its state lives in memory, and every
// operation is recorded so that tests can see what was done, in order.

#include <mutex>
#include <string>
#include <vector>

#include "framework/core/window.hpp"

namespace fw {

class HeadlessBackend;

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(App& app, const WindowConfig& config, HeadlessBackend& backend);

  void emit_to_page(std::string_view event, std::string_view payload_json) override;

  // The user closes the window: a close request, then its destruction.
  void request_close();
  // The user minimises the window.
  void user_minimize();

  std::vector<std::string> operations() const;
  std::optional<Rgba> background() const;
  bool focused() const;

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
  // Records the operation; fails it when it is injected to fail or the window is gone.
  WindowResult begin(std::string_view name);
  template <class F>
  WindowResult change(std::string_view name, F apply) {
    if (auto r = begin(name); !r) return r;
    std::lock_guard lock(mutex_);
    apply();
    return {};
  }
  template <class T>
  std::expected<T, std::string> read(const T& field) const {
    std::lock_guard lock(mutex_);
    if (destroyed_) return std::unexpected(std::string(kWindowDestroyed));
    return field;
  }

  HeadlessBackend& backend_;
  mutable std::mutex mutex_;
  std::vector<std::string> operations_;
  bool destroyed_ = false;
  bool visible_;
  bool focused_ = false;
  bool minimized_ = false;
  bool fullscreen_;
  bool maximized_;
  bool decorations_;
  Position position_;
  Size size_;
  std::optional<Rgba> background_;
};

}  // namespace fw
