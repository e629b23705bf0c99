#pragma once
// The bass, mid and treble levels of presets (bass, bass_att, ...): each band's spectrum sum
// against its own slow long-term average, smoothed by the frame rate.
#include <array>
#include <cstdint>

#include "engine/video/visualizer/audio/audio_analysis.h"

namespace tessaro::audio_engine::video::bc {

class BandLevels {
 public:
  explicit BandLevels(const AudioAnalysis& analysis);
  void update(double fps, double frame);

  std::array<std::int32_t, 3> starts{};
  std::array<std::int32_t, 3> stops{};
  // Per band: bass, mid, treble. value and attack are what presets read.
  std::array<float, 3> value{}, immediate{}, attack{1, 1, 1}, average{1, 1, 1}, longAverage{1, 1, 1};

 private:
  const AudioAnalysis& analysis_;
};

}  // namespace tessaro::audio_engine::video::bc
