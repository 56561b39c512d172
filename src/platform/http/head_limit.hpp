#pragma once
// The largest message head (start line and headers) read on either side of a loopback or
// upstream exchange; a longer one is refused.

#include <cstdint>

namespace nuvex::platform::http {

inline constexpr std::uint32_t HEAD_LIMIT = 64 * 1024;

}  // namespace nuvex::platform::http
