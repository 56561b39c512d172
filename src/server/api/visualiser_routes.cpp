/*
 * Answers the spectrum and waveform routes with a JSON list of numbers, computed afresh for each
 * request from a mono snapshot of the sound.
 */
#include <utility>

#include "server/api/band_analysis.hpp"
#include "server/api/json_numbers.hpp"
#include "server/api/route_handlers.hpp"

namespace nuvex::server::api {
namespace {

// Every method gets the same answer: the numbers with the origin-only header.
Reply number_list_reply(std::span<const float> values) {
  Reply reply;
  reply.status = 200;
  reply.set_header("content-type", "application/json");
  add_origin_header(reply);
  reply.body = json_number_list(values);
  return reply;
}

}  // namespace

awaitable<Reply> handle_player_spectrum(state::AppState&, IncomingRequest&) {
  const auto mono = mono_snapshot();
  // The bands need the sample rate to place frequencies; the waveform below works on the samples
  // alone.
  const auto levels = spectrum_bands(mono.values, mono.sample_rate);
  co_return number_list_reply(levels);
}

awaitable<Reply> handle_player_waveform(state::AppState&, IncomingRequest&) {
  const auto mono = mono_snapshot();
  // The points are written out as text inside this call, so no span outlives them.
  co_return number_list_reply(waveform_points(mono.values));
}

}  // namespace nuvex::server::api
