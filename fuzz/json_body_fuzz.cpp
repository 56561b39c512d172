// The JSON body reader, and the few keys the native side reads from a posted document: whatever
// comes in parses or is refused, and what parses writes out again as text that parses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/api/now_playing.hpp"
#include "server/json_body.hpp"
#include "server/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = nuvex::server::parse_json_body(bytes);
  if (!value) return 0;
  const std::string text = nuvex::server::to_json_text(*value);
  if (!nuvex::server::parse_json_body(text)) std::abort();  // what is written must read back
  const auto id = nuvex::server::api::read_track_id(*value);
  (void)nuvex::server::api::read_media_metadata(*value, id.value_or(0));
  const auto playback = nuvex::server::api::read_playback(*value);
  if (playback.position && playback.position->count() < 0) std::abort();
  return 0;
}
