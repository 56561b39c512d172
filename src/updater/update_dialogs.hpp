#pragma once
// The update task's dialogs: their texts, and waiting for a person's answer.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview/app_handle.hpp"

namespace nuvex::updater {

// "Update available": the version and the notes (trimmed; blank notes leave them out), with
// "Install and reopen" and "Later".
platform::MessageDialog offer_dialog(std::string_view version, const std::optional<std::string>& notes);

// "Update failed", with one OK button.
platform::MessageDialog download_failed_dialog(std::string_view error);
platform::MessageDialog save_failed_dialog(std::string_view error);
platform::MessageDialog start_failed_dialog(std::string_view error, std::string_view saved_path);

// Shows the dialog and waits, however long it takes, until it is answered: true for its first
// button. The answer comes from the dialog's own callback, on whatever thread that runs.
boost::asio::awaitable<bool> ask(platform::AppHandle& handle, platform::MessageDialog dialog);

}  // namespace nuvex::updater
