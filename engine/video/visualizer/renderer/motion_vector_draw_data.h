#pragma once
// The motion vectors of one prepared frame.
#include <vector>

namespace tessaro::audio_engine::video::bc {

struct MotionVectorDrawData {
  bool drawn = false;
  std::vector<float> vertices;
  double vertexCount = 0;
  double r = 0, g = 0, b = 0, a = 0;
};

}  // namespace tessaro::audio_engine::video::bc
