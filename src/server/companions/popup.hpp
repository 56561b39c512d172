#pragma once
// The song pop-up's decision and showing, inside POST "/control/state" on a new track, and the
// watchdog's pass that hides it once its time is up. Window work runs on the main thread through
// the application handle, awaited with the companions' timeout: a handle that never answers
// delays the post by that much and no more.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/webview/app_handle.hpp"
#include "server/companions/companions.hpp"

namespace nuvex::server::companions {

// The window "main" is active and not minimised. False without a handle, without the window,
// or when the main thread does not answer.
boost::asio::awaitable<bool> main_window_in_foreground(Companions& companions);

// Checks, in order: pop-ups on, main not in front, a handle, a window "toast"; each refusal is
// logged. Then builds the next payload, stores it and shows it.
boost::asio::awaitable<void> consider_popup(Companions& companions, const nlohmann::json& state);

// Places, makes click-through unless clickable, shows, keeps on top and pushes the current
// payload into the page: one main-thread task, its outcome logged.
boost::asio::awaitable<void> show_popup(Companions& companions, platform::AppHandle& handle,
                                        std::uint64_t seq, bool clickable);

// One pass of the watchdog: after the current pop-up's time (strictly), hides the window
// "toast" if it is visible. Blocks the calling thread (the watchdog's own) for the main thread.
void toast_watchdog_pass(Companions& companions, platform::AppHandle& handle);

}  // namespace nuvex::server::companions
