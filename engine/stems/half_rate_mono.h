#pragma once
// The stereo 44100 Hz passage the fast stem model takes as one channel at half the rate.
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::stems {

// The two channels averaged, low-passed and resampled to half the rate: exactly n / 2 samples
// (none when n is below 2). Throws the resampler's std::runtime_error.
std::vector<float> halfRateMono(const float* left, const float* right, std::int64_t n);

}  // namespace tessaro::audio_engine::stems
