#pragma once

#include <functional>

#include "platform/webview/app_handle.hpp"

namespace nuvex::platform {

// Shows a non-modal GtkMessageDialog; `done` gets true for the accept button. Main thread.
void show_gtk_message_dialog(const MessageDialog& dialog, std::function<void(bool)> done);

// Shows `dialog` and waits until it is answered or closed, for a start that cannot go on (no
// event loop runs yet). False, showing nothing, when there is no display. Main thread.
bool show_message_and_wait(const MessageDialog& dialog);

}  // namespace nuvex::platform
