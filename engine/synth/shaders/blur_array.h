#pragma once
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::synth {

// The window and the blurred values of blurArray, kept by its caller so that a block's blur
// allocates only when it is larger than every one before.
struct BlurScratch {
  std::vector<double> weights;
  std::vector<float> result;
};

// Blurs size floats in place with a raised-cosine window of 2 x radius + 1 taps that reaches 0 at
// both ends; NaN and 0 entries count as 0. A radius of 0 leaves the data as it is. Radii above
// 65536 blur as 65536 does (the window is then far wider than any spectrum). Throws
// std::runtime_error "blurArray: negative size" when 2 x radius + 1 is negative in 32 bits.
void blurArray(float* data, std::int32_t size, std::int32_t radius, BlurScratch& scratch);

}  // namespace tessaro::audio_engine::synth
