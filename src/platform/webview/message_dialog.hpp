#pragma once

#include <functional>

#include "platform/webview/app_handle.hpp"

namespace nuvex::platform {

// Shows a non-modal GtkMessageDialog; `done` gets true for the accept button. Main thread.
void show_gtk_message_dialog(const MessageDialog& dialog, std::function<void(bool)> done);

}  // namespace nuvex::platform
