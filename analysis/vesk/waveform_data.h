#pragma once
// The waveform feature analyzer's result: the frame rate and four feature tracks of one value per
// frame (track 1 beats, track 2 melody, track 3 a third value; track 0 grows with them, never set),
// shared by reference count between the analyzer, the engine, the tempo refinement and the cue
// finder.
#include <atomic>
#include <cstdint>
#include <memory>

#include "analysis/vesk/block_buffer.h"

namespace Vesk::flow {

struct WaveformData {
  struct FeatureFrame {
    float value = 0.0f;
    bool set = false;
  };

  std::int32_t formatVersion = 2;
  double sampleRate = 44100.0;
  std::int32_t hopSize = 1024;
  std::uint64_t totalSamples = 0;
  std::int32_t track3Enabled = 0;
  BlockBuffer<FeatureFrame> tracks[4] = {BlockBuffer<FeatureFrame>(512), BlockBuffer<FeatureFrame>(512),
                                          BlockBuffer<FeatureFrame>(512), BlockBuffer<FeatureFrame>(512)};
  std::atomic<std::int32_t> complete{0};

  double durationSeconds() const {
    return totalSamples != 0 && sampleRate > 0.0 ? static_cast<double>(totalSamples) / sampleRate : 0.0;
  }

  static std::shared_ptr<WaveformData> create() { return std::make_shared<WaveformData>(); }
};

}  // namespace Vesk::flow
