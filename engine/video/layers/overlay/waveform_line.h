#pragma once
// The waveform's points and polylines: the left channel across the left half, the right channel
// across the right half, each value smoothed with 30% of the previous frame's value at its index.
#include <array>
#include <span>
#include <vector>

namespace tessaro::audio_engine::video {

inline constexpr std::size_t kWaveformHistory = 4096;

using WaveformPoint = std::array<double, 2>;

void waveformPoints(std::array<float, kWaveformHistory>& history, std::span<const float> left,
                    std::span<const float> right, int width, int height, std::vector<WaveformPoint>& leftPoints,
                    std::vector<WaveformPoint>& rightPoints);

// The points as floats, repeated ones left out and the first written twice (the first segment has
// no join); fewer than three floats' points make no line.
void toPolyline(const std::vector<WaveformPoint>& points, std::vector<float>& polyline);

// The 12 one-sided weights of a 23-tap Gaussian of deviation 3.5 that sums to 1.
std::array<float, 12> gaussianWeights();

}  // namespace tessaro::audio_engine::video
