#include "support/signal_level.hpp"

#include <algorithm>
#include <cmath>

namespace nuvex::test {

double rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

float peak(std::span<const float> samples) {
  float p = 0.0F;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

std::span<const float> audible_part(std::span<const float> samples, float threshold) {
  auto loud = [threshold](float s) { return std::fabs(s) >= threshold; };
  auto first = std::find_if(samples.begin(), samples.end(), loud);
  if (first == samples.end()) return {};
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  return {first, last};
}

}  // namespace nuvex::test
