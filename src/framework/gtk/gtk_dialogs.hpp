#pragma once
// Native dialogs of the GTK backend (internal to it): a message dialog and a
// file chooser, modal over their parent, answered from their "response".

#include <gtk/gtk.h>

#include "framework/core/dialogs.hpp"

namespace fw::gtk {

void show_message_dialog(GtkWindow* parent, MessageDialog dialog, MessageAnswer done);
void show_file_chooser_dialog(GtkWindow* parent, FileDialog dialog, FileAnswer done);

}  // namespace fw::gtk
