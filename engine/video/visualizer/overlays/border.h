#pragma once
// The outer or inner border of a frame: a band inside the picture's edges.
#include <GLES3/gl3.h>

#include <array>

#include "engine/video/visualizer/renderer/border_color.h"

namespace tessaro::audio_engine::video::bc {

class RendererHost;

class Border {
 public:
  explicit Border(RendererHost& host);
  // Nothing unless size > 0 and the colour's alpha > 0. The band runs from 1 - inset to
  // 1 - inset - size in clip coordinates on all four sides.
  void draw(const BorderColor& color, double size, double inset);
  // False when there is nothing to draw.
  bool buildGeometry(double size, double inset, const BorderColor& color);
  const std::array<float, 72>& vertices() const { return vertices_; }

 private:
  RendererHost& host_;
  std::array<float, 72> vertices_{};
  GLuint program_ = 0, buffer_ = 0;
  GLint aPos_ = -1, uColor_ = -1;
};

}  // namespace tessaro::audio_engine::video::bc
