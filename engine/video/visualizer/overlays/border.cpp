/*
 * Builds a frame-shaped band from four rectangles on the CPU and draws it blended in one colour.
 * draw() rebuilds and uploads the vertices on each call, so size, inset and colour may change
 * freely between frames.
 */
#include "engine/video/visualizer/overlays/border.h"

#include "engine/video/visualizer/overlays/overlay_program.h"
#include "engine/video/visualizer/renderer/renderer_host.h"

namespace tessaro::audio_engine::video::bc {

Border::Border(RendererHost& host) : host_(host) {
  program_ = uniformColorProgram(host_);
  aPos_ = host_.gl().glGetAttribLocation(program_, "aPos");
  uColor_ = host_.gl().glGetUniformLocation(program_, "u_color");
  buffer_ = host_.createBuffer();
}

bool Border::buildGeometry(double size, double inset, const BorderColor& color) {
  // Written as negated comparisons so that NaN also draws nothing.
  if (!(size > 0) || !(color.a > 0)) return false;
  const double outer = 1 - inset;
  const double inner = 1 - inset - size;
  // Size 0.1 and inset 0.2 give outer 0.8 and inner 0.7. The side rectangles stop at ±0.7 and the
  // other two span the full width, so corners are not blended twice.
  const double rects[4][4] = {{-outer, -inner, -inner, inner},
                              {inner, outer, -inner, inner},
                              {-outer, outer, -outer, -inner},
                              {-outer, outer, inner, outer}};
  std::size_t i = 0;
  for (const auto& [x0, x1, y0, y1] : rects) {
    const double corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto& [x, y] : corners) {
      vertices_[i++] = static_cast<float>(x);
      vertices_[i++] = static_cast<float>(y);
      vertices_[i++] = 0.0f;
    }
  }
  return true;
}

void Border::draw(const BorderColor& color, double size, double inset) {
  if (!buildGeometry(size, inset, color)) return;
  const auto& gl = host_.gl();
  gl.glUseProgram(program_);
  bindFloats(host_, buffer_, aPos_, 3, vertices_.data(), vertices_.size());
  host_.uniform4f(uColor_, color.r, color.g, color.b, color.a);
  gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Four rectangles of six vertices, three floats each, fill the 72-float array.
  gl.glDrawArrays(GL_TRIANGLES, 0, 24);
}

}  // namespace tessaro::audio_engine::video::bc
