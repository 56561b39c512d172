#pragma once
// The companion pages and the emblem, built into the program from their source files.

#include <cstdint>
#include <span>

namespace nuvex::server::companions {

std::span<const std::uint8_t> toast_page_html();
std::span<const std::uint8_t> mini_page_html();
// The same bytes as the widget package's "/edge/index.html".
std::span<const std::uint8_t> widget_page_html();
// The same bytes as "/ghost.png" and the widget package's two "resources/" images.
std::span<const std::uint8_t> ghost_png();

}  // namespace nuvex::server::companions
