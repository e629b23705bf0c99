/*
 * Implements the small GL helpers and the seeded random pair that the overlay passes share; it
 * keeps no state of its own.
 */
#include "engine/video/layers/compositor/drawing_utilities.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/model/js_random.h"

namespace tessaro::audio_engine::video {

void resetGlState(const GlFunctions& gl) {
  gl.glDisable(GL_BLEND);
  gl.glDisable(GL_SCISSOR_TEST);
  gl.glUseProgram(0);
  gl.glBindVertexArray(0);
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
}

void scissorRows(const GlFunctions& gl, int width, int height, int first, int end) {
  const int top = std::clamp(first, 0, height);
  // Clamping against top keeps the height from going negative. GL counts rows from the bottom, so
  // rows 10 to 30 of a 100-row canvas become y 70, height 20.
  const int bottom = std::clamp(end, top, height);
  gl.glEnable(GL_SCISSOR_TEST);
  gl.glScissor(0, height - bottom, width, bottom - top);
}

bool makeProgram(const GlFunctions& gl, std::string_view vertex, std::string_view fragment, std::string_view name,
                 GLuint& program, std::string& error) {
  std::string failure;
  program = linkProgram(gl, vertex, fragment, failure, {"aPos"});
  if (program == 0) error = std::string(name) + ": " + failure;
  return program != 0;
}

std::array<double, 2> randomPair(double a, double b) {
  double s = a * 2654435769.0 + b;
  std::uint32_t state = 0;
  if (std::isfinite(s)) {
    // Reduces the sum modulo 2^32 with negatives wrapped upwards, so -1 becomes 4294967295. A NaN
    // or infinite sum keeps state 0, as converting it would be undefined.
    s = std::fmod(std::trunc(s), 4294967296.0);
    if (s < 0) s += 4294967296.0;
    state = static_cast<std::uint32_t>(s);  // a whole number in [0, 2^32)
  }
  const double first = mulberry32(state);
  return {first, mulberry32(state)};
}

}  // namespace tessaro::audio_engine::video
