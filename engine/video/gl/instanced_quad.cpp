/*
 * Streams instance data into one buffer, replacing its contents on each draw, and deletes the GL
 * objects with the quad.
 */
#include "engine/video/gl/instanced_quad.h"

namespace tessaro::audio_engine::video {

InstancedQuad::~InstancedQuad() {
  if (gl == nullptr) return;
  gl->glDeleteBuffers(1, &quadBuffer);
  gl->glDeleteBuffers(1, &instanceBuffer);
  gl->glDeleteVertexArrays(1, &vertexArray);
}

void InstancedQuad::draw(const std::vector<float>& instances) const {
  // Floats short of a whole instance are not drawn: 10 floats at 4 each give 2 instances.
  // floatsPerInstance must not be 0.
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
