/*
 * Shows message dialogs and file choosers without blocking the caller. Each show function builds
 * the widget, hands the caller's callback to the "response" connection and returns; the answer
 * comes later from the main loop. The response handlers follow a fixed order: take the callback
 * out, destroy the widget, then call. Destroying the widget frees the holder of the callback, and
 * calling last means the dialog is already gone when the callback runs, so it may open another
 * one.
 */
#include "framework/gtk/gtk_dialogs.hpp"

#include <filesystem>
#include <system_error>

namespace fw::gtk {
namespace {

// The answer travels with the dialog and is freed with it: a dialog destroyed
// without a response (its parent went) drops the answer, and the call's reply
// then reports that it ended without one.
template <class Answer>
struct Pending {
  Answer done;
};

// GLib calls this when the connection is removed. Answer must be the type the Pending was created
// with, since the cast from gpointer is unchecked.
template <class Answer>
void free_pending(gpointer data, GClosure*) {
  delete static_cast<Pending<Answer>*>(data);
}

// Info leaves the switch and shares the final return with values outside the enumeration.
GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

GtkButtonsType buttons_type(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::OkCancel: return GTK_BUTTONS_OK_CANCEL;
    case MessageButtons::YesNo: return GTK_BUTTONS_YES_NO;
    case MessageButtons::Ok: break;
  }
  return GTK_BUTTONS_OK;
}

// Only OK and Yes count as true. Cancel, No, Escape and closing the dialog's window all arrive as
// other responses and give false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending<MessageAnswer>*>(data);
  auto done = std::move(pending->done);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `pending`
  if (done) done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

// A cancelled or closed chooser still calls back, with an empty list.
void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending<FileAnswer>*>(data);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The caller owns both the list and its strings: the strings are freed in the loop, the list
    // after it.
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n != nullptr; n = n->next) {
      chosen.emplace_back(static_cast<const char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  }
  auto done = std::move(pending->done);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `pending`
  if (done) done(std::move(chosen));
}

// With Save, "/home/me/report.txt" opens the folder "/home/me" and proposes the name "report.txt";
// a bare "report.txt" leaves the folder alone. An existing directory is opened as the folder for
// all kinds.
void start_at(GtkFileChooser* chooser, const FileDialog& dialog) {
  if (dialog.default_path.empty()) return;
  // With an error code, a path that cannot be examined counts as not being a directory, where the
  // other overload would throw.
  std::error_code ec;
  const std::filesystem::path path(dialog.default_path);
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (dialog.kind == FileDialogKind::Save) {
    if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else {
    // Selects the file itself, which also moves the chooser to its folder.
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

}  // namespace

void show_message_dialog(GtkWindow* parent, MessageDialog dialog, MessageAnswer done) {
  // The message goes through "%s" so that percent signs in it are shown as they are and not read
  // as a format.
  GtkWidget* widget =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             message_type(dialog.kind), buttons_type(dialog.buttons), "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  // Enter accepts, as in a browser's own dialogs; Escape cancels.
  gtk_dialog_set_default_response(GTK_DIALOG(widget),
                                  dialog.buttons == MessageButtons::YesNo ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  // From here the connection owns the Pending; free_pending deletes it when the widget is
  // destroyed, answered or not.
  g_signal_connect_data(widget, "response", G_CALLBACK(on_message_response),
                        new Pending<MessageAnswer>{std::move(done)}, free_pending<MessageAnswer>,
                        static_cast<GConnectFlags>(0));
  gtk_widget_show_all(widget);
  gtk_window_present(GTK_WINDOW(widget));
}

void show_file_chooser_dialog(GtkWindow* parent, FileDialog dialog, FileAnswer done) {
  const bool save = dialog.kind == FileDialogKind::Save;
  // Save takes precedence over `directory`, which matters only when opening.
  GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* widget = gtk_file_chooser_dialog_new(dialog.title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  // The chooser's constructor takes no flags, unlike the message dialog's, so modality and the tie
  // to the parent are set separately.
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
  // GTK does not allow a multiple selection in save mode.
  gtk_file_chooser_set_select_multiple(chooser, !save && dialog.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  for (const FileFilter& f : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions) {
      // "png" becomes "*.png". A lone "*" stays as it is, because "*.*" would leave out names
      // without a dot.
      gtk_file_filter_add_pattern(filter, extension == "*" ? "*" : ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  start_at(chooser, dialog);
  g_signal_connect_data(widget, "response", G_CALLBACK(on_file_response), new Pending<FileAnswer>{std::move(done)},
                        free_pending<FileAnswer>, static_cast<GConnectFlags>(0));
  gtk_widget_show_all(widget);
  gtk_window_present(GTK_WINDOW(widget));
}

}  // namespace fw::gtk
