/*
 * Computes where a companion card goes, in doubles until the last step, then rounds to whole
 * physical pixels.
 */
#include "server/companions/placement.hpp"

#include <cmath>
#include <limits>

namespace nuvex::server::companions {

std::int32_t physical_coordinate(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  constexpr auto low = std::numeric_limits<std::int32_t>::min();
  constexpr auto high = std::numeric_limits<std::int32_t>::max();
  // The limits are tested before the cast, because converting a double outside the integer's range
  // is undefined; infinities end here too.
  if (rounded <= low) return low;
  if (rounded >= high) return high;
  return static_cast<std::int32_t>(rounded);
}

// For MINI_OFFSET on a 2560x1440 monitor at (1920, 0) with scale 1.5: x = 1920 + 2560 - 666 = 3814
// and y = 1440 - 327 = 1113.
platform::PhysicalPosition lower_right(const platform::MonitorInfo& monitor, Offset offset) {
  const double x = static_cast<double>(monitor.origin.x) + monitor.size.width - offset.right * monitor.scale;
  const double y =
      static_cast<double>(monitor.origin.y) + monitor.size.height - offset.bottom * monitor.scale;
  return {physical_coordinate(x), physical_coordinate(y)};
}

}  // namespace nuvex::server::companions
