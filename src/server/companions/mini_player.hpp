#pragma once
// The mini player's window work: open it at the lower right or close it, and move it by a drag
// message's delta. Each runs as one main-thread task awaited with the companions' timeout.

#include <boost/asio/awaitable.hpp>

#include "platform/webview/app_handle.hpp"
#include "server/companions/companions.hpp"

namespace nuvex::server::companions {

// Visible: hide. Otherwise (a failed query too): place at the lower right, show, keep on top.
// Never gives it the focus. Either way the drag starts afresh.
boost::asio::awaitable<void> toggle_mini(Companions& companions, platform::AppHandle& handle);

// Moves the window by (dx, dy) logical pixels times its scale factor, from where the last drag
// message put it (or, after a pause, from its position). No move for a zero delta or when a
// query fails.
boost::asio::awaitable<void> drag_mini(Companions& companions, platform::AppHandle& handle, double dx,
                                       double dy);

}  // namespace nuvex::server::companions
