#pragma once
// A soft dark diamond at the centre of the frame, drawn when darken_center is on.
#include <GLES3/gl3.h>

#include <array>

#include "engine/video/visualizer/renderer/renderer_options.h"

namespace tessaro::audio_engine::video::bc {

class RendererHost;

class DarkenCenter {
 public:
  DarkenCenter(RendererHost& host, const RendererSizes& sizes);
  void setAspect(double aspecty);
  // Nothing when value is exactly 0 (NaN draws).
  void draw(double value);
  const std::array<float, 18>& positions() const { return positions_; }

 private:
  RendererHost& host_;
  std::array<float, 18> positions_{};
  std::array<float, 24> colors_{};
  GLuint program_ = 0, positionBuffer_ = 0, colorBuffer_ = 0;
  GLint aPos_ = -1, aColor_ = -1;
};

}  // namespace tessaro::audio_engine::video::bc
