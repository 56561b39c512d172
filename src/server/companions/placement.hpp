#pragma once
// Where the companion cards go: a fixed offset from the primary monitor's lower right corner,
// in logical pixels scaled by the monitor's factor, measured from the monitor's own top-left
// (on X11 the primary need not sit at the origin of the virtual screen).

#include <cstdint>

#include "platform/webview/app_handle.hpp"

namespace nuvex::server::companions {

// A physical coordinate from a computed one: the nearest whole number (halves away from zero),
// limited to the signed 32-bit range; a value that is not a number is 0.
std::int32_t physical_coordinate(double value);

struct Offset {
  double right = 0;   // from the right edge to the card's left edge
  double bottom = 0;  // from the bottom edge to the card's top edge
};

inline constexpr Offset TOAST_OFFSET{398, 160};
inline constexpr Offset MINI_OFFSET{444, 218};

platform::PhysicalPosition lower_right(const platform::MonitorInfo& monitor, Offset offset);

}  // namespace nuvex::server::companions
