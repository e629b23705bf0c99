#pragma once
// When presets change, each warp mesh vertex turns from the old preset to the new one at its own
// moment: a straight front, a plasma cloud or a circle, drawn anew at every preset load.
#include <cstdint>
#include <vector>

#include "engine/video/visualizer/renderer/renderer_options.h"

namespace tessaro::audio_engine::video::bc {

class BlendPattern {
 public:
  // Draws a first pattern.
  BlendPattern(const RendererSizes& sizes, std::uint32_t* randomState);
  void regenerate();

  // Per vertex, row by row: the mix is min(1, max(0, slope * progress + offset)).
  std::vector<float> slope;
  std::vector<float> offset;

 private:
  float& at(int x, int y) { return offset[static_cast<std::size_t>(y * (width_ + 1) + x)]; }
  double random();
  void subdivide(int x0, int x1, int y0, int y1, double amplitude);

  std::uint32_t* randomState_;
  int width_;
  int height_;
  double aspectx_;
  double aspecty_;
};

}  // namespace tessaro::audio_engine::video::bc
