/*
 * Builds a WAV file in a string: a 44-byte header, then the samples as 16-bit integers.
 */
#include "player_stream/test_wav.hpp"

#include <algorithm>
#include <cmath>

namespace nuvex::player::test {

std::string wav_s16(std::span<const float> interleaved, std::uint32_t rate, std::uint16_t channels) {
  std::string out;
  const auto put32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  const auto put16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  const auto data_bytes = static_cast<std::uint32_t>(interleaved.size() * 2);
  out += "RIFF";
  // The header's 44 bytes less the 8 of the RIFF tag and this field.
  put32(36 + data_bytes);
  out += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(rate * channels * 2u);
  put16(static_cast<std::uint16_t>(channels * 2));
  put16(16);
  out += "data";
  put32(data_bytes);
  for (const float v : interleaved) {
    // The upper limit maps to 32767; 1.0 would scale to 32768, which wraps to -32768 in 16 bits.
    const auto scaled = std::lround(std::clamp(v, -1.0f, 32767.0f / 32768.0f) * 32768.0f);
    put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
  }
  return out;
}

}  // namespace nuvex::player::test
