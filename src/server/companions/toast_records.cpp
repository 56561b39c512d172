/*
 * Turns a posted now-playing state into a pop-up's content, then into the JSON payload and the
 * script that hands that payload to the page. The payload carries a wall-clock deadline, while
 * CurrentToast keeps the monotonic hide time beside it, and both are swapped together under one
 * mutex.
 */
#include "server/companions/toast_records.hpp"

#include <utility>

#include "server/api/json_fields.hpp"
#include "server/reply.hpp"

namespace nuvex::server::companions {
namespace {

std::string text_or_empty(const nlohmann::json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

ToastContent read_toast_content(const nlohmann::json& state) {
  ToastContent content;
  // A member that is missing or has another type leaves the default in place, here DEFAULT_ACCENT;
  // the type check comes first because get on the wrong type throws.
  if (const auto* accent = api::json_member(state, "accent"); accent && accent->is_string()) {
    content.accent = accent->get<std::string>();
  }
  if (const auto* art = api::json_member(state, "artUrl"); art && art->is_string()) {
    content.art = art->get<std::string>();
  }
  if (const auto* track = api::json_member(state, "track")) {
    content.artist = text_or_empty(api::json_member(*track, "artist"));
    content.title = text_or_empty(api::json_member(*track, "title"));
  }
  if (const auto* clickable = api::json_member(state, "notifyClickable");
      clickable && clickable->is_boolean()) {
    content.clickable = clickable->get<bool>();
  }
  return content;
}

nlohmann::json toast_payload(const ToastContent& content, std::uint64_t seq, std::int64_t wall_ms) {
  // Clamped before the cast, since -1 as an unsigned number would become huge. A time of 1000
  // gives a deadline of 5800, and -1 gives 4800.
  const auto since_epoch = static_cast<std::uint64_t>(wall_ms < 0 ? 0 : wall_ms);
  return {
      {"accent", content.accent},
      {"art", content.art ? nlohmann::json(*content.art) : nlohmann::json(nullptr)},
      {"artist", content.artist},
      {"clickable", content.clickable},
      {"deadline_ms", since_epoch + static_cast<std::uint64_t>(TOAST_LIFETIME_MS)},
      {"seq", seq},
      {"title", content.title},
  };
}

std::string toast_script(const nlohmann::json& payload) {
  return "window.__setToast && window.__setToast(" + to_json_text(payload) + ");";
}

void CurrentToast::replace(nlohmann::json payload, std::chrono::steady_clock::time_point hide_after) {
  std::lock_guard lock(mutex_);
  payload_ = std::move(payload);
  hide_after_ = hide_after;
}

std::optional<nlohmann::json> CurrentToast::payload() const {
  std::lock_guard lock(mutex_);
  return payload_;
}

std::optional<std::chrono::steady_clock::time_point> CurrentToast::hide_after() const {
  std::lock_guard lock(mutex_);
  // Until the first replace the stored time means nothing, so the payload decides whether there is
  // one to return.
  if (!payload_) return std::nullopt;
  return hide_after_;
}

}  // namespace nuvex::server::companions
