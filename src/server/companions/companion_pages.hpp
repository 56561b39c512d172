#pragma once
// The companion pages, built into the program from their source files.

#include <cstdint>
#include <span>

namespace nuvex::server::companions {

std::span<const std::uint8_t> toast_page_html();
std::span<const std::uint8_t> mini_page_html();

}  // namespace nuvex::server::companions
