#pragma once
// The scripts the framework adds to every page of the program's own scheme,
// after the bridge: the 13 global API scripts, which build `window.orlenta`
// (the core members, then one member per service: autostart, dialog, fs,
// http, log, notification, os, process, shell, store, updater, windowState),
// and the page scripts of the dialog, shell and notification services. Their
// sources are the files of page_api/, embedded at build time.

#include <span>
#include <string_view>

namespace fw {

std::span<const std::string_view> global_api_scripts();

// alert and confirm show native dialogs.
std::string_view dialog_page_script();
// Links that open a new window go to the desktop's opener.
std::string_view shell_page_script();
// The page's Notification object shows desktop notifications.
std::string_view notification_page_script();

}  // namespace fw
