/*
 * Checks what DrawingBuffer promises its callers: creating one leaves their bindings alone,
 * reading back gives top-down rows with opaque alpha whatever the pack alignment, and an abandoned
 * one can outlive its context.
 */
#include "engine/video/gl/drawing/drawing_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

// The scissor box limits the clear to one row, counted from the bottom as GL does. The buffer's
// framebuffer stays bound afterwards.
void fillRow(const GlFunctions& gl, const DrawingBuffer& buffer, int glRow, float r, float g, float b) {
  gl.glBindFramebuffer(GL_FRAMEBUFFER, buffer.framebuffer());
  gl.glEnable(GL_SCISSOR_TEST);
  gl.glScissor(0, glRow, static_cast<GLsizei>(buffer.width()), 1);
  gl.glClearColor(r, g, b, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  gl.glDisable(GL_SCISSOR_TEST);
}

TEST(DrawingBuffer, KeepsTheCallersBindings) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  const GlFunctions& gl = context->gl();
  // The test counts on this constructor leaving its own framebuffer and texture bound.
  Framebuffer callers(&gl, 2, 2);
  DrawingBuffer buffer(&gl, 3, 3);
  GLint bound = 0;
  gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), callers.framebuffer());
  gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), callers.texture());
}

TEST(DrawingBuffer, ReadsBackTopRowFirstWithOpaqueAlpha) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  const GlFunctions& gl = context->gl();

  DrawingBuffer single(&gl, 1, 1);
  // Filled with a value the read must replace, so an untouched byte shows up.
  std::vector<std::uint8_t> pixel(4, 9);
  single.readPixels(pixel.data());
  EXPECT_EQ(pixel, (std::vector<std::uint8_t>{0, 0, 0, 255}));

  DrawingBuffer buffer(&gl, 2, 3);
  fillRow(gl, buffer, 0, 1, 0, 0);  // GL's bottom row
  fillRow(gl, buffer, 1, 0, 1, 0);
  fillRow(gl, buffer, 2, 0, 0, 1);
  GLint alignment = 0;
  // A value other than the default 4, so the check below can tell whether readPixels restores it.
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 8);
  std::vector<std::uint8_t> bytes(2 * 3 * 4);
  buffer.readPixels(bytes.data());
  gl.glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  EXPECT_EQ(alignment, 8);
  const std::vector<std::uint8_t> expected = {0, 0, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255,
                                              0, 255, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  EXPECT_EQ(bytes, expected);

  // Alignment 8 is still set, and rows are now 12 bytes: without an alignment of its own, the read
  // would pad them to 16 and misplace the second row.
  buffer.resize(3, 2);
  EXPECT_EQ(buffer.width(), 3u);
  bytes.assign(3 * 2 * 4, 7);
  buffer.readPixels(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i % 4 == 3 ? 255 : 0) << i;
}

TEST(DrawingBuffer, AnAbandonedBufferMakesNoGlCallWhenDestroyed) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  auto buffer = std::make_unique<DrawingBuffer>(&context->gl(), 4, 4);
  context.reset();  // the context and its objects are gone
  // The buffer was given the context's function table, so the flag must be set before its
  // destructor runs.
  buffer->abandoned = true;
  buffer.reset();
}

}  // namespace
}  // namespace tessaro::audio_engine::video
