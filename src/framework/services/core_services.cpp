/*
 * Fills a Builder with the built-in services: six with code of their own, and three
 * UnsupportedService objects that differ only in key and command table. The tables are built at
 * compile time and last as long as the program, so they outlive the services that are given them.
 */
#include "framework/services/core_services.hpp"

#include "framework/services/app_service.hpp"
#include "framework/services/event_service.hpp"
#include "framework/services/path_service.hpp"
#include "framework/services/resources_service.hpp"
#include "framework/services/unsupported_service.hpp"
#include "framework/services/window_service.hpp"

namespace fw {
namespace {

// No menu bar, tray icon or image handles on this platform.
constexpr auto kImageRows = unsupported_rows<"image", "new", "from_bytes", "from_path", "rgba", "size">();
// A command is known to the service only through its name in this list, so a new menu command of
// the page's API has to be added here.
constexpr auto kMenuRows =
    unsupported_rows<"menu", "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                     "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                     "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
                     "is_checked", "set_checked", "set_icon">();
constexpr auto kTrayRows =
    unsupported_rows<"tray", "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                     "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click">();
// Each table already carries its service's key as the first name in its rows ("image", "menu",
// "tray"). add_core_services passes the same key again, so the two have to be changed together.
constexpr CommandSet kImageCommands{kImageRows};
constexpr CommandSet kMenuCommands{kMenuRows};
constexpr CommandSet kTrayCommands{kTrayRows};

}  // namespace

void add_core_services(Builder& builder) {
  builder.core_service(std::make_unique<PathService>());
  builder.core_service(std::make_unique<EventService>());
  builder.core_service(std::make_unique<WindowService>());
  builder.core_service(std::make_unique<WebviewService>());
  builder.core_service(std::make_unique<AppService>());
  builder.core_service(std::make_unique<ResourcesService>());
  builder.core_service(std::make_unique<UnsupportedService>("image", kImageCommands));
  builder.core_service(std::make_unique<UnsupportedService>("menu", kMenuCommands));
  builder.core_service(std::make_unique<UnsupportedService>("tray", kTrayCommands));
}

}  // namespace fw
