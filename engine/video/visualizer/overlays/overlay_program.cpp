/*
 * Supplies the overlays with two pass-through shader programs, obtained through the host's program
 * cache, and one helper that uploads vertex data. Positions are passed on as clip coordinates
 * without any transform, so callers do their own aspect and scale work.
 */
#include "engine/video/visualizer/overlays/overlay_program.h"

#include <string>

#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/shader_text.h"

namespace tessaro::audio_engine::video::bc {
namespace {

// The version directive has to be the very first line of a GLSL ES 3.00 shader, so this head must
// precede all other fragment text.
const char* const kPrecisionHead =
    "#version 300 es\nprecision @PRECISION@ float;\nprecision highp int;\nprecision mediump sampler2D;\n";

}  // namespace

GLuint uniformColorProgram(RendererHost& host) {
  const std::string vertex = "#version 300 es\nin vec3 aPos;\nvoid main(void) {\ngl_Position = vec4(aPos, 1.0);\n}\n";
  const std::string fragment =
      std::string(kPrecisionHead) +
      "uniform vec4 u_color;\nout vec4 fragColor;\nvoid main(void) {\nfragColor = u_color;\n}\n";
  return host.cachedProgram(vertex, fillTemplate(fragment, host.fragmentPrecision(), "", ""));
}

GLuint vertexColorProgram(RendererHost& host) {
  const std::string vertex =
      "#version 300 es\nin vec3 aPos;\nin vec4 aColor;\nout vec4 vColor;\n"
      "void main(void) {\nvColor = aColor;\ngl_Position = vec4(aPos, 1.0);\n}\n";
  const std::string fragment =
      std::string(kPrecisionHead) + "in vec4 vColor;\nout vec4 fragColor;\nvoid main(void) {\nfragColor = vColor;\n}\n";
  return host.cachedProgram(vertex, fillTemplate(fragment, host.fragmentPrecision(), "", ""));
}

void bindFloats(RendererHost& host, GLuint buffer, GLint location, GLint components, const float* data,
                std::size_t count) {
  const auto& gl = host.gl();
  // The attribute pointer captures whichever array buffer is bound when it is set, so binding
  // comes first.
  gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
  gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(float)), data, GL_STATIC_DRAW);
  // A location of -1 means the program has no such active attribute; cast to unsigned it would be
  // an invalid index.
  if (location < 0) return;
  // Stride 0 means tightly packed, so the data may hold nothing but this attribute.
  gl.glVertexAttribPointer(static_cast<GLuint>(location), components, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl.glEnableVertexAttribArray(static_cast<GLuint>(location));
}

}  // namespace tessaro::audio_engine::video::bc
