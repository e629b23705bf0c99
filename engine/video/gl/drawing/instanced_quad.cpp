/*
 * Records the vertex layout in a vertex array object once, so that draw only binds it, refills the
 * instance buffer and issues a single instanced call.
 */
#include "engine/video/gl/drawing/instanced_quad.h"

namespace tessaro::audio_engine::video {

InstancedQuad::InstancedQuad(const GlFunctions* table, std::initializer_list<int> attributeFloats) : gl(table) {
  floatsPerInstance = 0;
  for (int count : attributeFloats) floatsPerInstance += count;
  // In strip order: the corners (0,0), (1,0), (0,1) and (1,1) give two triangles sharing a
  // diagonal.
  static constexpr float kCorners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  gl->glGenVertexArrays(1, &vertexArray);
  gl->glBindVertexArray(vertexArray);
  gl->glGenBuffers(1, &quadBuffer);
  gl->glBindBuffer(GL_ARRAY_BUFFER, quadBuffer);
  gl->glBufferData(GL_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
  gl->glEnableVertexAttribArray(0);
  gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl->glGenBuffers(1, &instanceBuffer);
  gl->glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
  GLuint location = 1;
  std::size_t offset = 0;
  for (int count : attributeFloats) {
    gl->glEnableVertexAttribArray(location);
    // Captures the instance buffer bound just above. Counts {2, 4} give a stride of 24 bytes, with
    // location 1 at byte 0 and location 2 at byte 8.
    gl->glVertexAttribPointer(location, count, GL_FLOAT, GL_FALSE, floatsPerInstance * 4,
                              reinterpret_cast<const void*>(offset * 4));
    // Advances once per instance, while attribute 0 keeps divisor 0 and steps through the corners.
    gl->glVertexAttribDivisor(location, 1);
    offset += static_cast<std::size_t>(count);
    ++location;
  }
  gl->glBindVertexArray(0);
  gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

InstancedQuad::~InstancedQuad() {
  if (gl == nullptr) return;
  gl->glDeleteBuffers(1, &quadBuffer);
  gl->glDeleteBuffers(1, &instanceBuffer);
  gl->glDeleteVertexArrays(1, &vertexArray);
}

void InstancedQuad::draw(const std::vector<float>& instances) const {
  // Integer division drops an incomplete tail: 13 floats at 6 per instance draw 2 instances.
  const auto count = static_cast<GLsizei>(instances.size() / static_cast<std::size_t>(floatsPerInstance));
  if (count == 0) return;
  gl->glBindVertexArray(vertexArray);
  gl->glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
  gl->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(instances.size() * sizeof(float)), instances.data(),
                   GL_STREAM_DRAW);
  gl->glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, count);
  gl->glBindVertexArray(0);
  gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace tessaro::audio_engine::video
