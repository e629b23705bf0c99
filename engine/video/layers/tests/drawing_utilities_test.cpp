/*
 * Checks the small helpers that drawing code shares: the seeded random pair, the scale for a
 * width, the scissor over canvas rows, the state reset and the building of named programs. The GL
 * tests each make their own context and read the results back through GL queries.
 */
#include "engine/video/layers/compositor/drawing_utilities.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

TEST(DrawingUtilities, RandomPairsHashTheirArgumentsIntoAMulberryState) {
  struct Case {
    double a, b;
    double first, second;
  };
  // Expected values from an independent mulberry32 over the same double arithmetic.
  const Case cases[] = {
      {0, 0, 0.26642920868471265, 0.0003297457005828619},
      {1e10, 3, 0.7587001968640834, 0.6477862475439906},   // beyond 2^53: still the double's value
      {-1, 0, 0.006748424377292395, 0.33901851810514927},  // a negative remainder gets 2^32
      {INFINITY, 0, 0.26642920868471265, 0.0003297457005828619},
      {NAN, 1, 0.26642920868471265, 0.0003297457005828619},
  };
  // The infinite and NaN cases expect the same pair as (0, 0), even with b at 1, so a non-finite
  // argument discards the other one as well.
  for (const Case& test : cases) {
    const auto pair = randomPair(test.a, test.b);
    EXPECT_DOUBLE_EQ(pair[0], test.first) << test.a << ", " << test.b;
    EXPECT_DOUBLE_EQ(pair[1], test.second) << test.a << ", " << test.b;
  }
  // Both results fit value * width / 960: 2 * 1920 / 960 is 4.
  EXPECT_DOUBLE_EQ(scaleForWidth(2, 1920), 4);
  EXPECT_DOUBLE_EQ(scaleForWidth(3, 960), 3);
}

TEST(DrawingUtilities, ScissorRowsClampIntoTheCanvas) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  const GlFunctions& gl = context->gl();
  struct Case {
    int first, end;
    std::array<GLint, 4> box;
  };
  const int W = 20, H = 30;
  // Canvas rows count from the top, scissor boxes from the bottom: rows 5 to 10 of 30 start at y =
  // 30 - 10 = 20. Rows 40 to 50 clamp to the bottom edge, and a reversed range gets height 0 at
  // its first row, 30 - 12 = 18.
  const Case cases[] = {
      {-11, H + 11, {0, 0, W, H}}, {5, 10, {0, 20, W, 5}}, {10, 10, {0, 20, W, 0}},
      {12, 4, {0, 18, W, 0}},      {40, 50, {0, 0, W, 0}},
  };
  for (const Case& test : cases) {
    scissorRows(gl, W, H, test.first, test.end);
    std::array<GLint, 4> box{};
    gl.glGetIntegerv(GL_SCISSOR_BOX, box.data());
    EXPECT_EQ(box, test.box) << test.first << ".." << test.end;
    GLint enabled = 0;
    gl.glGetIntegerv(GL_SCISSOR_TEST, &enabled);
    // The test stays enabled for an empty range too; its box of height 0 then lets no pixel
    // through.
    EXPECT_EQ(enabled, 1);
  }
  resetGlState(gl);
  // Starting at 1 keeps a query that writes nothing from passing as 0.
  GLint value = 1;
  gl.glGetIntegerv(GL_SCISSOR_TEST, &value);
  EXPECT_EQ(value, 0);
  gl.glGetIntegerv(GL_BLEND, &value);
  EXPECT_EQ(value, 0);
  gl.glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, 0);
  gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
  EXPECT_EQ(value, GL_TEXTURE0);
}

TEST(DrawingUtilities, NamedProgramsPrefixTheirFailure) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  // A value other than 0 shows that a failed build overwrites the program.
  GLuint program = 99;
  std::string error;
  EXPECT_FALSE(
      makeProgram(context->gl(), kFullScreenVertexShader, "#version 300 es\nbroken", "spectrum bars", program, error));
  EXPECT_EQ(program, 0u);
  // Only the prefix is compared, since the compiler log after it depends on the driver.
  EXPECT_EQ(error.rfind("spectrum bars: fragment shader: ", 0), 0u) << error;
  error.clear();
  EXPECT_TRUE(makeProgram(context->gl(), kFullScreenVertexShader,
                          "#version 300 es\nprecision highp float;\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n",
                          "ok", program, error))
      << error;
  EXPECT_NE(program, 0u);
  context->gl().glDeleteProgram(program);
}

}  // namespace
}  // namespace tessaro::audio_engine::video
