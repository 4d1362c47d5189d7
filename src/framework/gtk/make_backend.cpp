/*
 * Supplies the GTK backend through the common Backend interface, owned by the caller.
 */
#include "framework/gtk/gtk_backend.hpp"

namespace fw {

std::unique_ptr<Backend> make_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace fw
