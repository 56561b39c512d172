/*
 * Writes the player's status by hand, one key after another, and the device list through nlohmann.
 * The hand-written keys must stay in sorted order, each with its own comma and quotes, since
 * nothing checks the text afterwards.
 */
#include "server/api/status_documents.hpp"

#include <nlohmann/json.hpp>

#include "server/api/json_numbers.hpp"
#include "server/reply.hpp"

namespace nuvex::server::api {
namespace {

// Engine and device texts may hold bytes that are not UTF-8: to_json_text replaces them.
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
  // Free text goes through to_json_text, which adds the quotes and escapes; without an error the
  // value is a bare null.
  out += status.error ? to_json_text(*status.error) : "null";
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
  return to_json_text({{"current", status.device}, {"devices", status.devices}});
}

}  // namespace nuvex::server::api
