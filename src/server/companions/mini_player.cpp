/*
 * Shows, hides and drags the mini player's window. Both operations run wholly inside one
 * main-thread task, and they share the remembered drag position: a toggle clears it, and each
 * completed drag step replaces it.
 */
#include "server/companions/mini_player.hpp"

#include "server/companions/placement.hpp"
#include "state/constants.hpp"

namespace nuvex::server::companions {
namespace {

using platform::Outcome;
using platform::WindowOps;

constexpr auto kMini = state::MINI_WINDOW;

}  // namespace

boost::asio::awaitable<void> toggle_mini(Companions& companions, platform::AppHandle& handle) {
  co_await handle.async_call(
      [&companions](WindowOps& ops) {
        if (!ops.has_window(kMini)) return platform::done();
        // Showing the window may place it elsewhere, so a drag must not carry on from the old
        // point.
        companions.mini_drag.forget();
        if (const auto visible = ops.is_visible(kMini); visible.ok() && *visible) {
          ops.hide(kMini);
          return platform::done();
        }
        // When no monitor is found, the window is still shown, at the place it already has.
        if (const auto monitor = ops.primary_monitor(kMini); monitor.ok() && monitor->has_value()) {
          ops.set_position(kMini, lower_right(**monitor, MINI_OFFSET));
        }
        ops.show(kMini);
        ops.set_always_on_top(kMini, true);
        return platform::done();
      },
      companions.main_thread_timeout);
}

boost::asio::awaitable<void> drag_mini(Companions& companions, platform::AppHandle& handle, double dx,
                                       double dy) {
  // A zero delta returns before any main-thread work, and so does not renew the remembered point's
  // time either.
  if (dx == 0 && dy == 0) co_return;
  co_await handle.async_call(
      [&companions, dx, dy](WindowOps& ops) -> Outcome<platform::Done> {
        if (!ops.has_window(kMini)) return platform::done();
        const auto scale = ops.scale_factor(kMini);
        if (!scale) return Outcome<platform::Done>::failure(scale.error());
        const auto now = companions.clocks.steady();
        auto from = companions.mini_drag.last(now);
        if (!from) {
          // With no recent point, the drag starts from the window's actual position.
          const auto position = ops.outer_position(kMini);
          if (!position) return Outcome<platform::Done>::failure(position.error());
          from = MiniDrag::Point{static_cast<double>(position->x), static_cast<double>(position->y)};
        }
        const MiniDrag::Point to{from->x + dx * *scale, from->y + dy * *scale};
        ops.set_position(kMini, {physical_coordinate(to.x), physical_coordinate(to.y)});
        // Remembers the unrounded point, so fractions add up over small steps. At scale 1.25, four
        // steps of dx = 1 from x = 100 reach 105; carrying on from the rounded positions would
        // give 101, 102, 103 and 104.
        companions.mini_drag.remember(to, now);
        return platform::done();
      },
      companions.main_thread_timeout);
}

}  // namespace nuvex::server::companions
