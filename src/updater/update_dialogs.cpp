/*
 * Builds the texts of the updater's message dialogs and shows a dialog while a coroutine waits for
 * the answer. The builders merely return a MessageDialog; ask passes one to the app handle and
 * turns the callback into an awaited bool.
 */
#include "updater/update_dialogs.hpp"

#include <memory>

#include "platform/wake/wake_signal.hpp"
#include "updater/unicode_trim.hpp"

namespace nuvex::updater {
namespace {

constexpr std::string_view kOfferTitle = "Update available";
constexpr std::string_view kFailedTitle = "Update failed";

// Shared by the three failure dialogs: same title, one "OK" button text and no second choice, so
// the answer carries no decision.
platform::MessageDialog failure(std::string text) {
  return platform::MessageDialog{std::string(kFailedTitle), std::move(text), "OK", std::nullopt};
}

}  // namespace

platform::MessageDialog offer_dialog(std::string_view version, const std::optional<std::string>& notes) {
  // Missing notes and notes made up of white space both end up empty, and the paragraph is then
  // left out instead of leaving a gap.
  const std::string shown = notes ? trim_unicode_space(*notes) : std::string();
  std::string text = "Nuvex Music " + std::string(version) + " is ready to install.\n\n";
  if (!shown.empty()) text += shown + "\n\n";
  text += "It takes a few seconds and the app reopens by itself.";
  return platform::MessageDialog{std::string(kOfferTitle), std::move(text), "Install and reopen", "Later"};
}

platform::MessageDialog download_failed_dialog(std::string_view error) {
  return failure("The update could not be downloaded: " + std::string(error));
}

platform::MessageDialog save_failed_dialog(std::string_view error) {
  return failure("The update could not be saved: " + std::string(error));
}

// Includes the saved path because the installer is already on disk at this point and can still be
// run by hand.
platform::MessageDialog start_failed_dialog(std::string_view error, std::string_view saved_path) {
  return failure("The installer could not be started (" + std::string(error) + ").\n\nIt was saved to:\n" +
                 std::string(saved_path) + "\n\nRunning it by hand will finish the update.");
}

boost::asio::awaitable<bool> ask(platform::AppHandle& handle, platform::MessageDialog dialog) {
  // Shared with the callback, which may run on the main thread after this coroutine has gone.
  auto answer = std::make_shared<platform::WakeValue<bool>>();
  // The callback captures the shared pointer by value; that copy keeps the answer alive if the
  // coroutine is destroyed first.
  handle.show_message_dialog(std::move(dialog), [answer](bool accepted) { answer->give(accepted); });
  const bool answered = co_await answer->wait();
  // value() is read only if an answer came. A wait that ends without one gives false, the same as
  // declining, so callers cannot tell the two apart.
  co_return answered && answer->value();
}

}  // namespace nuvex::updater
