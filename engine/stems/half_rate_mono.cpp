#include "engine/stems/half_rate_mono.h"

#include <utility>

#include "engine/codec/resample/resampler.h"

namespace tessaro::audio_engine::stems {

std::vector<float> halfRateMono(const float* left, const float* right, std::int64_t n) {
  if (n < 2) return {};
  std::vector<float> mono(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (left[i] + right[i]) * 0.5f;
  // Dropping every second frame would fold everything above 11025 Hz back into the passage; the
  // resampler's filter removes it first.
  std::vector<std::vector<float>> input;
  input.push_back(std::move(mono));
  codec::Resampler resampler(std::move(input), 44100, 22050, 1);
  std::vector<float> half = std::move(resampler.output()[0]);
  half.resize(static_cast<std::size_t>(n / 2), 0.0f);
  return half;
}

}  // namespace tessaro::audio_engine::stems
