#pragma once
// The main waveform of a prepared frame.
#include <vector>

namespace tessaro::audio_engine::video::bc {

struct MainWaveDrawData {
  bool drawn = false;
  std::vector<float> line1, line2;
  double red = 0, green = 0, blue = 0, alpha = 0;
  double pointCount = 0;
  bool thick = false, dots = false, additive = false, secondLine = false;
};

}  // namespace tessaro::audio_engine::video::bc
