#pragma once
// The song pop-up's content and counters: the payload built for each pop-up, the current one,
// and how many have been built.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nuvex::server::companions {

inline constexpr std::int64_t TOAST_LIFETIME_MS = 4800;
inline constexpr std::chrono::milliseconds TOAST_WATCHDOG_PERIOD{300};
inline constexpr const char* DEFAULT_ACCENT = "#ffb1cf";

// What a pop-up shows, read from the posted now-playing state.
struct ToastContent {
  std::string accent = DEFAULT_ACCENT;
  std::optional<std::string> art;
  std::string artist;
  std::string title;
  bool clickable = true;
};

ToastContent read_toast_content(const nlohmann::json& state);

// The ToastPayload: {"accent","art","artist","clickable","deadline_ms","seq","title"}, its
// deadline `wall_ms` (0 before the epoch) plus the lifetime.
nlohmann::json toast_payload(const ToastContent& content, std::uint64_t seq, std::int64_t wall_ms);

// The script that hands a payload to the page, its text written only by the JSON serializer.
std::string toast_script(const nlohmann::json& payload);

// The current pop-up: its payload, never cleared once set, and beside it the monotonic time
// after which the window is hidden (a wall clock stepped back must not keep it up). Any thread;
// the mutex is held only to replace or copy.
class CurrentToast {
 public:
  void replace(nlohmann::json payload, std::chrono::steady_clock::time_point hide_after);
  std::optional<nlohmann::json> payload() const;
  std::optional<std::chrono::steady_clock::time_point> hide_after() const;

 private:
  mutable std::mutex mutex_;
  std::optional<nlohmann::json> payload_;
  std::chrono::steady_clock::time_point hide_after_;
};

}  // namespace nuvex::server::companions
