#pragma once
// A whole-sample delay of up to two channels that lines signals of different latencies up.
#include <cstdint>
#include <vector>

namespace tso {

// Copies each of the first channelCount channels; a channel whose two pointers are equal is skipped.
void copyChannels(const float* const* from, float* const* to, int channelCount, int sampleCount);

class AlignmentDelay {
 public:
  // Sizes the rings for a delay of max(length, 0) samples and clears them; allocates.
  void prepare(int length);
  void reset();
  // Delays the first min(channelCount, 2) channels; in and out may be the same buffers.
  void process(const float* const* in, float* const* out, int channelCount, int sampleCount);
  int length() const { return length_; }

 private:
  std::vector<float> rings_[2];
  std::int32_t length_ = 0;
  std::int32_t position_ = 0;
};

}  // namespace tso
