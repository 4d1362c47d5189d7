#pragma once
// Commands of the main window's reveal and of the customer display.

#include "framework/core/call.hpp"

namespace app {

// The calling web view belongs to no window (it was destroyed meanwhile).
inline constexpr std::string_view kNoCallingWindow = "the calling web view has no window";

// Task: the page's first screen is drawn; optional `background` colour.
void app_window_ready_command(fw::NativeCall& call);
// Task: opens (or re-shows) the customer display.
void open_customer_display_command(fw::NativeCall& call);
// Inline: destroys the customer display; always null.
void close_customer_display_command(fw::NativeCall& call);

}  // namespace app
