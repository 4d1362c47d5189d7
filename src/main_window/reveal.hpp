#pragma once
// Window "main" is created hidden and shown exactly once: when the page
// reports its first screen drawn, 3 seconds after setup, or on a second
// launch, whichever comes first.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.hpp"

namespace main_window {

inline constexpr std::chrono::seconds kRevealFallbackDelay{3};

// Set by the first reveal and never cleared.
extern std::atomic<bool> main_window_revealed;

// Restores the maximised and full-screen state of "main", shows and focuses
// it; only the first call over the life of the process does anything. Any thread.
void reveal_main_window_once(fw::App& app);

// Body of the thread setup starts: sleeps 3 seconds, then reveals.
void reveal_fallback(fw::App& app);

// "#RRGGBB" (hexadecimal digits in either case) after trimming white space;
// anything else is no colour.
std::optional<fw::Rgba> parse_background(std::string_view text);

// The page's report that its first screen is drawn: colours window and web
// view when `background` is a colour, then reveals. Only window "main" counts.
void app_window_ready(fw::App& app, std::string_view window_label, const std::optional<std::string>& background);

// A second launch of the program: reveals, then un-minimises and focuses
// "main". Its arguments and working folder are not used.
void on_second_instance(fw::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace main_window
