#pragma once
// Converts one or two channels of float samples to another rate and to one or two channels, in one
// pass over the whole input with libswresample, planar on both sides.
#include <cstdint>
#include <vector>

#include "decode-addon/decoding/ffmpeg_ptr.h"

class AudioResampler {
 public:
  // Resamples at once; throws std::runtime_error on invalid arguments or a failure.
  AudioResampler(std::vector<std::vector<float>> inputChannels, int inputRate, int outputRate, int outputChannelCount);

  const std::vector<std::vector<float>>& outputChannels() const noexcept { return outputChannels_; }
  std::int64_t outputLength() const noexcept { return outputLength_; }

 private:
  void resample();

  ConverterPtr converter_;
  std::vector<std::vector<float>> inputChannels_;
  std::vector<std::vector<float>> outputChannels_;
  int inputRate_;
  int outputRate_;
  int inputChannelCount_;
  int outputChannelCount_;
  std::int64_t outputLength_ = 0;
};
