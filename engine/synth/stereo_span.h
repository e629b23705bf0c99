#pragma once
#include <cstdint>

namespace tessaro::audio_engine::synth {

// Two planes of the same frame count: the target of a stream cache read, or the samples a
// putCopy takes.
struct StereoSpan {
  float* left = nullptr;
  float* right = nullptr;
  std::uint64_t frames = 0;
};

}  // namespace tessaro::audio_engine::synth
