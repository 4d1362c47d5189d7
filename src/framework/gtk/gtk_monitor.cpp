/*
 * Turns a GDK monitor into the framework's own record of it.
 */
#include "framework/gtk/gtk_monitor.hpp"

#include <cmath>

namespace fw::gtk {

Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  double scale = gdk_monitor_get_scale_factor(monitor);
  Monitor out;
  // GDK may know no model, and the name then keeps its default.
  if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
  // At scale 2, a 1280 by 720 area at x 1920 becomes 2560 by 1440 at 3840.
  out.position = Position{static_cast<std::int32_t>(std::lround(area.x * scale)),
                          static_cast<std::int32_t>(std::lround(area.y * scale))};
  out.size = Size{static_cast<std::uint32_t>(std::lround(area.width * scale)),
                  static_cast<std::uint32_t>(std::lround(area.height * scale))};
  out.scale_factor = scale;
  return out;
}

}  // namespace fw::gtk
