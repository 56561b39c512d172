#pragma once
// Measurements on recorded interleaved samples.

#include <cstddef>
#include <span>

namespace nuvex::test {

// Root mean square over all samples (0 for none).
double rms(std::span<const float> samples);

// Largest absolute sample value.
float peak(std::span<const float> samples);

// The run of samples from the first to the last whose magnitude reaches `threshold`
// (empty when none does): the audible part of a recording.
std::span<const float> audible_part(std::span<const float> samples, float threshold = 1e-3F);

}  // namespace nuvex::test
