#pragma once
// The source of a scratch render, read at fractional frame positions.
#include <cstdint>

namespace tessaro::audio_engine::scratch {

struct SourceView {
  const float* left = nullptr;
  const float* right = nullptr;
  // Frames both channels hold; single-frame reads beyond it give a fallback.
  std::int64_t frames = 0;
  // The left channel's frame count; read positions are clamped against it.
  double length = 0.0;

  // 0 linear (any other value too), 1 cubic, 2 windowed sinc widened by the speed, 3 moving
  // average over the speed. Positions at or beyond the ends read the end frames.
  double sampleAt(int channel, double position, int kernel, double speed) const;
  // The frame at a whole index within the frames, else the fallback.
  double frameAt(int channel, double index, double fallback) const;

  // The windowed-sinc read of both channels at once, with the kernel's sines by recurrence.
  void sincPair(double position, double speed, double& leftValue, double& rightValue) const;
};

}  // namespace tessaro::audio_engine::scratch
