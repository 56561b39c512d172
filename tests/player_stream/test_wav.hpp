#pragma once
// WAV files made in memory for tests: 16-bit PCM from interleaved float samples in -1..1.

#include <cstdint>
#include <span>
#include <string>

namespace nuvex::player::test {

std::string wav_s16(std::span<const float> interleaved, std::uint32_t rate, std::uint16_t channels);

}  // namespace nuvex::player::test
