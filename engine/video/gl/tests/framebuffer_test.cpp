/*
 * Checks on a real context that a new Framebuffer leaves itself and its texture bound, complete
 * and cleared, and that bind() sets both the binding and the viewport.
 */
#include "engine/video/gl/drawing/framebuffer.h"

#include <gtest/gtest.h>

#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

using testing::readPixel;

TEST(Framebuffer, StaysBoundClearedToTransparentBlack) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  const GlFunctions& gl = context->gl();
  // Declared after the context, so it is destroyed while the context and its table still exist.
  Framebuffer target(&gl, 8, 5);
  GLint bound = 0;
  gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), target.framebuffer());
  gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), target.texture());
  EXPECT_EQ(readPixel(gl, 7, 4), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(gl.glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

  // With another framebuffer bound first, the last check depends on bind() and not on what the
  // constructor left.
  gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  target.bind();
  GLint viewport[4] = {};
  gl.glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 8);
  EXPECT_EQ(viewport[3], 5);
  gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), target.framebuffer());
}

}  // namespace
}  // namespace tessaro::audio_engine::video
