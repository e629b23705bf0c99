#pragma once
#include <cstdint>

namespace tessaro::audio_engine::synth {

// A source of frames that a stream cache block reads on demand instead of holding samples (a PCM
// file read in place, for example). Reads may come from several threads at once.
class BlockFrames {
 public:
  virtual ~BlockFrames() = default;
  // How many frames it can give, from frame 0.
  virtual std::int64_t frames() const = 0;
  // Copies count frames from frame first into left[0..count) and right[0..count).
  virtual void read(std::int64_t first, std::int64_t count, float* left, float* right) const = 0;
};

}  // namespace tessaro::audio_engine::synth
