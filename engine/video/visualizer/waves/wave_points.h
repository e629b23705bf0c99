#pragma once
// Wave points live in float arrays read and written with the forgiving rules of typed arrays: an
// index that is not a whole number inside the array reads NaN and writes nothing, so preset-driven
// counts and offsets never fault.
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::jsmath {

// x >= 0 (-0 included), whole, and below n.
inline bool isIndexBelow(double x, std::uint64_t n) {
  return x >= 0 && x == std::floor(x) && x < static_cast<double>(n);
}

}  // namespace tessaro::audio_engine::jsmath

namespace tessaro::audio_engine::video::bc {

double readFloatAt(const std::vector<float>& array, double index);
void writeFloatAt(std::vector<float>& array, double index, double value);
// 2 * count - 1 points (3 floats each) into output: the input points, and between each pair a point
// on a slightly overshooting curve through the neighbours. z is smoothed too when smoothZ, else 0.
// Colours (4 floats per point), when given, are copied per input point.
void smoothWavePoints(const std::vector<float>& input, std::vector<float>& output, double count, bool smoothZ,
                      const std::vector<float>* inputColors = nullptr, std::vector<float>* outputColors = nullptr);

}  // namespace tessaro::audio_engine::video::bc
