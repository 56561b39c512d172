/*
 * Builds one kind of GTK message box and shows it in two ways. The non-modal way hands its
 * callback to the response signal and returns at once, so the main loop delivers the answer later.
 * The waiting way runs a loop of its own and drops the answer.
 */
#include "platform/webview/message_dialog.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace nuvex::platform {
namespace {

void on_response(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
  // Disconnected before the destroy, so that no second response can reach `data`, which is freed
  // on return.
  g_signal_handlers_disconnect_by_data(dialog, data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Closing the window gives another response code, so it counts as false, like declining.
  if (*done) (*done)(response == GTK_RESPONSE_ACCEPT);
}

GtkWidget* new_message_dialog(const MessageDialog& dialog) {
  // The "%s" keeps percent signs in the text literal: "50% done" is shown as it stands.
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_NONE, "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(widget), dialog.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
  if (dialog.decline_label) {
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.decline_label->c_str(), GTK_RESPONSE_REJECT);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
  return widget;
}

}  // namespace

void show_gtk_message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) {
  GtkWidget* widget = new_message_dialog(dialog);
  // Owned by the response handler, which runs exactly once (closing the dialog counts).
  g_signal_connect(widget, "response", G_CALLBACK(on_response),
                   new std::function<void(bool)>(std::move(done)));
  gtk_window_present(GTK_WINDOW(widget));
}

bool show_message_and_wait(const MessageDialog& dialog) {
  // Unlike gtk_init, this returns FALSE without a display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    return false;
  }
  GtkWidget* widget = new_message_dialog(dialog);
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
  gtk_dialog_run(GTK_DIALOG(widget));
  gtk_widget_destroy(widget);
  while (gtk_events_pending()) gtk_main_iteration();  // the window goes before the process ends
  return true;
}

}  // namespace nuvex::platform
