/*
 * Keeps one JSON object per window label in memory and moves it between live windows and a file.
 * Startup loads the file into saved_, window events and exit overwrite entries through capture,
 * restore applies an entry to a window, and exit writes everything back. The mutex guards saved_,
 * so it is held for lookups and edits but not while restore drives the window or while the file is
 * written. Bad or absent data leads to a skipped part, not to a failed start.
 */
#include "framework/services/window_state.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "framework/core/app.hpp"
#include "support/files.hpp"

namespace fw {
namespace {

constexpr std::size_t kMaxStateFile = 1 << 20;

// Reads one value of an entry only if it has the expected JSON kind and fits T, so a hand-edited
// or damaged file costs just that part of the state. For a 32-bit signed T, 3000000000 fails the
// unsigned check and -3000000000 the range check below it.
template <class T>
std::optional<T> member(const support::Json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return std::nullopt;
  } else if constexpr (std::is_signed_v<T>) {
    if (!it->is_number_integer()) return std::nullopt;
    // A number above the signed 64-bit range is stored unsigned and would
    // wrap to a negative value when read as signed.
    if (it->is_number_unsigned() &&
        it->template get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::nullopt;
    }
    auto v = it->template get<std::int64_t>();
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(v);
  } else {
    if (!it->is_number_unsigned()) return std::nullopt;
    auto v = it->template get<std::uint64_t>();
    // Zero is refused because the unsigned reads are widths and heights; capture does not store a
    // zero size either.
    if (v == 0 || v > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(v);
  }
  return it->template get<T>();
}

// Expects first to start as a success; once it holds an error, later errors are dropped.
void keep_first_error(WindowResult& first, WindowResult result) {
  if (first && !result) first = std::move(result);
}

}  // namespace

bool WindowStateService::tracked(std::string_view label) const {
  return std::ranges::find(settings_.denylist, label) == settings_.denylist.end();
}

// app_ is set before the early returns because restore needs it to list monitors even when no file
// was loaded.
std::expected<void, std::string> WindowStateService::initialize(App& app) {
  app_ = &app;
  auto folder = app.path().app_data_dir();
  if (!folder) return {};  // nothing can have been saved; the file is tried again at exit
  auto text = support::read_file_limited(*folder / settings_.filename, kMaxStateFile);
  if (!text) return {};
  // An unreadable file is a fresh start, never a reason not to run.
  auto parsed = support::parse_json(*text);
  // Only an object may replace saved_, since capture and restore look labels up in it by key.
  if (parsed && parsed->is_object()) {
    std::lock_guard lock(mutex_);
    saved_ = std::move(*parsed);
  }
  return {};
}

void WindowStateService::on_window_created(Window& window) {
  if (!tracked(window.label())) return;
  // This list stops only the automatic restore: the window is still captured, and an explicit
  // restore still works.
  if (std::ranges::find(settings_.skip_initial_state, window.label()) != settings_.skip_initial_state.end()) return;
  (void)restore(window, settings_.state_flags);
}

void WindowStateService::on_window_event(Window& window, const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::Moved:
    case WindowEventKind::Resized:
    case WindowEventKind::CloseRequested:
      // Recording on each event keeps the last normal size and place known before a later maximise
      // hides them, and the close request records a window that may be gone by exit.
      if (tracked(window.label())) capture(window);
      break;
    default:
      break;
  }
}

void WindowStateService::capture(Window& window) {
  const WindowStateFlags flags = settings_.state_flags;
  auto maximized = window.is_maximized();
  auto fullscreen = window.is_fullscreen();
  auto minimized = window.is_minimized();
  if (!maximized || !fullscreen || !minimized) return;  // the window is gone
  std::lock_guard lock(mutex_);
  // Indexing creates a null entry for a new label, and a loaded file may hold another kind; both
  // become an empty object. Keys not written below keep their earlier values: a window recorded at
  // 800 by 600 and then maximised still has 800 and 600, now with maximized true.
  support::Json& entry = saved_[window.label()];
  if (!entry.is_object()) entry = support::Json::object();
  // Size and place are those of the normal window: while it is maximised, full
  // screen or minimised they are not the ones to come back to.
  bool normal = !*maximized && !*fullscreen && !*minimized;
  if (normal && (flags & kStateSize)) {
    if (auto size = window.outer_size(); size && size->width > 0 && size->height > 0) {
      entry["width"] = size->width;
      entry["height"] = size->height;
    }
  }
  if (normal && (flags & kStatePosition)) {
    if (auto position = window.outer_position()) {
      entry["x"] = position->x;
      entry["y"] = position->y;
    }
  }
  if (flags & kStateMaximized) entry["maximized"] = *maximized;
  if (flags & kStateFullscreen) entry["fullscreen"] = *fullscreen;
  if (flags & kStateVisible) {
    if (auto visible = window.is_visible()) entry["visible"] = *visible;
  }
  if (flags & kStateDecorations) {
    if (auto decorated = window.is_decorated()) entry["decorated"] = *decorated;
  }
}

WindowResult WindowStateService::restore(Window& window, WindowStateFlags flags) {
  if (!tracked(window.label())) return {};
  support::Json entry;
  {
    std::lock_guard lock(mutex_);
    auto it = saved_.find(window.label());
    if (it == saved_.end() || !it->is_object()) return {};
    // A copy lets the lock go before the window is touched. If a setter led back into capture on
    // this thread, a held non-recursive mutex would be locked twice.
    entry = *it;
  }
  WindowResult result;
  // The normal frame, size and place are applied before maximised and full screen, and visibility
  // comes last, so a hidden window is shown after its other parts are set.
  if (flags & kStateDecorations) {
    if (auto decorated = member<bool>(entry, "decorated")) keep_first_error(result, window.set_decorations(*decorated));
  }
  if (flags & kStateSize) {
    auto width = member<std::uint32_t>(entry, "width");
    auto height = member<std::uint32_t>(entry, "height");
    if (width && height) keep_first_error(result, window.set_size(Size{*width, *height}));
  }
  if (flags & kStatePosition) {
    auto x = member<std::int32_t>(entry, "x");
    auto y = member<std::int32_t>(entry, "y");
    if (x && y && app_ != nullptr) {
      // A place on a monitor that is no longer there would put the window out of sight.
      Position at{*x, *y};
      auto monitors = app_->available_monitors();
      // Only the saved corner is tested. With one monitor covering x from 0 to 1919, a saved x of
      // 2500 is on none and the position is skipped, as it is when the monitors cannot be listed.
      if (monitors && std::ranges::any_of(*monitors, [&](const Monitor& m) { return m.contains(at); })) {
        keep_first_error(result, window.set_position(at));
      }
    }
  }
  if (flags & kStateMaximized) {
    // A missing or false value does nothing here, whereas full screen below is also applied when
    // false.
    if (member<bool>(entry, "maximized") == true) keep_first_error(result, window.set_maximized(true));
  }
  if (flags & kStateFullscreen) {
    if (auto fullscreen = member<bool>(entry, "fullscreen")) keep_first_error(result, window.set_fullscreen(*fullscreen));
  }
  if (flags & kStateVisible) {
    if (auto visible = member<bool>(entry, "visible")) {
      keep_first_error(result, *visible ? window.show() : window.hide());
    }
  }
  return result;
}

std::expected<void, std::string> WindowStateService::save(App& app) {
  auto folder = app.path().app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // Serialising under the lock gives a consistent snapshot, and the slower file write then runs
    // without blocking capture.
    text = support::dump_compact(saved_);
  }
  return support::write_file_atomic(*folder / settings_.filename, text);
}

// Refreshes the windows still open; those already closed keep the entry from their last event. A
// failed save is ignored, as the program is ending.
void WindowStateService::on_exit(App& app) {
  for (const auto& window : app.windows()) {
    if (tracked(window->label())) capture(*window);
  }
  (void)save(app);
}

}  // namespace fw
