#pragma once
// The fixed numbers and header lists of LAN discovery and the reverse proxy.

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace nuvex::server::proxy {

// Whole-request bound of one health probe: connection, TLS and the response head.
inline constexpr std::chrono::nanoseconds LAN_PROBE_TIMEOUT = std::chrono::milliseconds(1500);
// Pause before each re-probe.
inline constexpr std::chrono::seconds LAN_REPROBE_INTERVAL{60};
// Largest request body the proxy accepts; it is held whole so the cloud retry can resend it.
inline constexpr std::size_t PROXY_BODY_LIMIT = 33'554'432;

inline constexpr std::string_view LAN_HEALTH_PATH = "/health";

// Compared on the lower-case name; every other header stays behind.
inline constexpr std::array<std::string_view, 4> FORWARDED_REQUEST_HEADERS{"content-type", "range",
                                                                           "authorization", "accept"};
inline constexpr std::array<std::string_view, 4> RELAYED_RESPONSE_HEADERS{"content-type", "content-length",
                                                                          "accept-ranges", "content-range"};

// Upstream policy for proxied requests: a host that vanished fails over instead of hanging,
// while a relayed body may stay open and quiet for as long as the upstream likes.
inline constexpr std::chrono::seconds PROXY_CONNECT_LIMIT{10};
inline constexpr std::chrono::seconds PROXY_RESPONSE_HEAD_LIMIT{120};

}  // namespace nuvex::server::proxy
