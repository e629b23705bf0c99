#include "engine/video/gl/drawing/instanced_quad.h"

#include <gtest/gtest.h>

#include "engine/video/gl/drawing/msaa_target.h"
#include "engine/video/gl/drawing/texture_target.h"

namespace tessaro::audio_engine::video {
namespace {

// A table whose only entries count the calls that drawing makes.
struct Recorded {
  int calls = 0;
  GLsizeiptr uploadedBytes = 0;
  GLsizei instances = 0;
};
Recorded recorded;

GlFunctions countingTable() {
  GlFunctions gl;
  gl.glBindVertexArray = [](GLuint) { ++recorded.calls; };
  gl.glBindBuffer = [](GLenum, GLuint) { ++recorded.calls; };
  gl.glBufferData = [](GLenum, GLsizeiptr size, const void*, GLenum) {
    ++recorded.calls;
    recorded.uploadedBytes = size;
  };
  gl.glDrawArraysInstanced = [](GLenum, GLint, GLsizei, GLsizei count) {
    ++recorded.calls;
    recorded.instances = count;
  };
  return gl;
}

TEST(InstancedQuad, DrawsOnlyWholeInstancesButUploadsEveryFloat) {
  const GlFunctions gl = countingTable();
  InstancedQuad quad;
  quad.gl = &gl;
  quad.floatsPerInstance = 4;
  recorded = {};
  quad.draw({1, 2, 3});
  EXPECT_EQ(recorded.calls, 0);

  quad.draw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(recorded.instances, 2);
  EXPECT_EQ(recorded.uploadedBytes, static_cast<GLsizeiptr>(10 * sizeof(float)));
  EXPECT_EQ(recorded.calls, 6);
  quad.gl = nullptr;  // the counting table has no delete entries
}

TEST(InstancedQuad, ObjectsNeverSetUpReleaseWithoutGlCalls) {
  // Every entry of an empty table is null: any call would crash.
  { InstancedQuad never; }
  MsaaTarget msaa;
  msaa.release();
  TextureTarget texture;
  texture.release();
}

}  // namespace
}  // namespace tessaro::audio_engine::video
