#pragma once
// One custom wave slot of a prepared frame.
#include <vector>

namespace tessaro::audio_engine::video::bc {

struct WaveDrawData {
  bool drawn = false;
  std::vector<float> positions, colors;
  double pointCount = 0;
  bool usedots = false, thick = false, additive = false;
};

}  // namespace tessaro::audio_engine::video::bc
