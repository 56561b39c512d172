#pragma once
// Fixed values shared by the shell, the server and the player's neighbours.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nuvex::state {

// The loopback server: only the IPv4 loopback address is bound.
inline constexpr std::string_view CONTROL_HOST = "127.0.0.1";
inline constexpr std::uint16_t CONTROL_PORT = 17600;

inline constexpr std::size_t DEBUG_LOG_MAX_LINES = 41;
inline constexpr std::size_t COMMAND_QUEUE_MAX = 64;
// Undelivered update-check requests kept; more are dropped.
inline constexpr std::size_t UPDATE_CHECK_ROOM = 4;

// Window labels.
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view MINI_WINDOW = "mini";
inline constexpr std::string_view TOAST_WINDOW = "toast";

}  // namespace nuvex::state
