#pragma once
// GDK monitors as the framework reports them (internal to the GTK backend).

#include <gtk/gtk.h>

#include "framework/core/geometry.hpp"

namespace fw::gtk {

// Position and size in physical pixels: the logical geometry times the
// monitor's scale factor, rounded.
Monitor to_monitor(GdkMonitor* monitor);

}  // namespace fw::gtk
