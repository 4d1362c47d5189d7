#pragma once
// The window-state service: remembers the size, place and look of windows
// across runs in a JSON file of the application data folder, and restores the
// parts a caller asks for.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/service.hpp"
#include "support/json.hpp"

namespace fw {

// Which parts of a window's state to save or restore (bits may be combined).
using WindowStateFlags = std::uint32_t;
inline constexpr WindowStateFlags kStateSize = 1;
inline constexpr WindowStateFlags kStatePosition = 2;
inline constexpr WindowStateFlags kStateMaximized = 4;
inline constexpr WindowStateFlags kStateVisible = 8;
inline constexpr WindowStateFlags kStateDecorations = 16;
inline constexpr WindowStateFlags kStateFullscreen = 32;
inline constexpr WindowStateFlags kStateAll = 63;

struct WindowStateSettings {
  std::vector<std::string> denylist;            // never saved nor restored
  std::vector<std::string> skip_initial_state;  // not restored when created
  WindowStateFlags state_flags = kStateAll;     // what is saved (and restored on creation)
  std::string filename = ".window-state.json";
};

class WindowStateService : public Service {
 public:
  explicit WindowStateService(WindowStateSettings settings) : settings_(std::move(settings)) {}

  std::string_view key() const override { return "window-state"; }
  std::expected<void, std::string> initialize(App& app) override;
  void on_window_created(Window& window) override;
  void on_window_event(Window& window, const WindowEvent& event) override;
  void on_exit(App& app) override;

  // Applies the saved state of `window` for `flags`; any thread. Nothing saved
  // leaves the window unchanged. A saved position is used only when it lies on
  // a current monitor. The first failed operation is the error; the later
  // parts are still applied.
  WindowResult restore(Window& window, WindowStateFlags flags);

  // Records the current state of a tracked window; main thread.
  void capture(Window& window);
  // Writes the file with every window's last recorded state.
  std::expected<void, std::string> save(App& app);

 private:
  bool tracked(std::string_view label) const;

  WindowStateSettings settings_;
  App* app_ = nullptr;
  std::mutex mutex_;
  support::Json saved_ = support::Json::object();
};

}  // namespace fw
