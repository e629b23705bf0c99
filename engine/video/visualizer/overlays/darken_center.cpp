/*
 * Draws a small triangle fan whose centre is slightly dark and whose rim is fully transparent, so
 * interpolation gives the soft fade. Positions are kept on the CPU and uploaded at each draw.
 */
#include "engine/video/visualizer/overlays/darken_center.h"

#include "engine/video/visualizer/overlays/overlay_program.h"
#include "engine/video/visualizer/renderer/renderer_host.h"

namespace tessaro::audio_engine::video::bc {

DarkenCenter::DarkenCenter(RendererHost& host, const RendererSizes& sizes) : host_(host) {
  // The centre's alpha is the only nonzero colour component; every other vertex stays transparent
  // black.
  colors_[3] = 0.09375f;
  program_ = vertexColorProgram(host_);
  aPos_ = host_.gl().glGetAttribLocation(program_, "aPos");
  aColor_ = host_.gl().glGetAttribLocation(program_, "aColor");
  positionBuffer_ = host_.createBuffer();
  colorBuffer_ = host_.createBuffer();
  setAspect(sizes.aspecty);
}

void DarkenCenter::setAspect(double a) {
  // The last point repeats the second to close the fan. Only x is scaled: an aspect of 0.5 gives
  // ±0.025 across and ±0.05 up and down.
  const double points[6][2] = {{0, 0}, {-0.05 * a, 0}, {0, -0.05}, {0.05 * a, 0}, {0, 0.05}, {-0.05 * a, 0}};
  for (std::size_t i = 0; i < 6; ++i) {
    positions_[3 * i] = static_cast<float>(points[i][0]);
    positions_[3 * i + 1] = static_cast<float>(points[i][1]);
    positions_[3 * i + 2] = 0.0f;
  }
}

void DarkenCenter::draw(double value) {
  if (value == 0) return;
  const auto& gl = host_.gl();
  gl.glUseProgram(program_);
  bindFloats(host_, positionBuffer_, aPos_, 3, positions_.data(), positions_.size());
  bindFloats(host_, colorBuffer_, aColor_, 4, colors_.data(), colors_.size());
  gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.glDrawArrays(GL_TRIANGLE_FAN, 0, 6);
}

}  // namespace tessaro::audio_engine::video::bc
