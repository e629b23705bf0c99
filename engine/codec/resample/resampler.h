#pragma once
// Converts one block of planar float audio held in memory to another rate and to mono or stereo,
// whole, in its constructor (the stem segments the render feeds read go through it).
#include <cstdint>
#include <vector>

#include "engine/codec/ffmpeg/av_handles.h"

namespace tessaro::audio_engine::codec {

class Resampler {
 public:
  // Takes the input planes over and releases them once converted. Throws std::runtime_error.
  Resampler(std::vector<std::vector<float>> input, int inputRate, int outputRate, int outputChannels);

  const std::vector<std::vector<float>>& output() const noexcept { return output_; }
  std::vector<std::vector<float>>& output() noexcept { return output_; }
  std::int64_t outputFrames() const noexcept { return outputFrames_; }
  // Empty once the conversion is done.
  const std::vector<std::vector<float>>& input() const noexcept { return input_; }

 private:
  void convert();
  // Converts the first `frames` frames of the input into output_; returns the frames produced.
  std::int64_t convertPlanes(std::int64_t frames);

  SwrHandle context_;
  std::vector<std::vector<float>> input_;
  std::vector<std::vector<float>> output_;
  int inputRate_ = 0;
  int outputRate_ = 0;
  int inputChannels_ = 0;
  int outputChannels_ = 0;
  std::int64_t outputFrames_ = 0;
};

}  // namespace tessaro::audio_engine::codec
