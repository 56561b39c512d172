#include "server/api/status_documents.hpp"

#include <nlohmann/json.hpp>

#include "server/api/json_numbers.hpp"

namespace nuvex::server::api {
namespace {

// Engine and device texts may hold bytes that are not UTF-8; they are replaced, never thrown on.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* json_bool(bool value) {
  return value ? "true" : "false";
}

}  // namespace

std::string status_document(const player::PlayerStatus& status) {
  std::string out = "{\"duration\":";
  append_json_number(out, status.duration);
  out += ",\"ended\":";
  out += json_bool(status.ended);
  out += ",\"error\":";
  out += status.error ? json_text(*status.error) : "null";
  out += ",\"loading\":";
  out += json_bool(status.loading);
  out += ",\"playing\":";
  out += json_bool(status.playing);
  out += ",\"position\":";
  append_json_number(out, status.position);
  out += ",\"trackGen\":";
  out += std::to_string(status.track_counter);
  out += '}';
  return out;
}

std::string devices_document(const player::PlayerStatus& status) {
  return json_text({{"current", status.device}, {"devices", status.devices}});
}

}  // namespace nuvex::server::api
