#include "framework/services/core_services.hpp"

#include "framework/services/app_service.hpp"
#include "framework/services/event_service.hpp"
#include "framework/services/path_service.hpp"
#include "framework/services/resources_service.hpp"
#include "framework/services/unsupported_service.hpp"
#include "framework/services/window_service.hpp"

namespace fw {

void add_core_services(Builder& builder) {
  builder.core_service(std::make_unique<PathService>());
  builder.core_service(std::make_unique<EventService>());
  builder.core_service(std::make_unique<WindowService>());
  builder.core_service(std::make_unique<WebviewService>());
  builder.core_service(std::make_unique<AppService>());
  builder.core_service(std::make_unique<ResourcesService>());
  // No menu bar, tray icon or image handles on this platform.
  std::vector<std::string_view> image = {"new", "from_bytes", "from_path", "rgba", "size"};
  std::vector<std::string_view> menu = {"new",
                                        "append",
                                        "prepend",
                                        "insert",
                                        "remove",
                                        "remove_at",
                                        "items",
                                        "get",
                                        "popup",
                                        "create_default",
                                        "set_as_app_menu",
                                        "set_as_window_menu",
                                        "text",
                                        "set_text",
                                        "is_enabled",
                                        "set_enabled",
                                        "set_accelerator",
                                        "set_as_windows_menu_for_nsapp",
                                        "set_as_help_menu_for_nsapp",
                                        "is_checked",
                                        "set_checked",
                                        "set_icon"};
  std::vector<std::string_view> tray = {"new",
                                        "get_by_id",
                                        "remove_by_id",
                                        "set_icon",
                                        "set_menu",
                                        "set_tooltip",
                                        "set_title",
                                        "set_visible",
                                        "set_temp_dir_path",
                                        "set_icon_as_template",
                                        "set_show_menu_on_left_click"};
  builder.core_service(std::make_unique<UnsupportedService>("image", std::move(image)));
  builder.core_service(std::make_unique<UnsupportedService>("menu", std::move(menu)));
  builder.core_service(std::make_unique<UnsupportedService>("tray", std::move(tray)));
}

}  // namespace fw
