/*
 * Draws into a band target on a real GL context and checks the rows it allocates and the rows it
 * copies back. A band is set up once, then begin chooses its canvas rows, the shape is drawn
 * through the band's origin, resolve follows, and copyTo puts a range of rows onto the target. The
 * pixels are then read from that target.
 */
#include "engine/video/layers/overlay/band_target.h"

#include <gtest/gtest.h>

#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/gl/tests/test_context.h"
#include "engine/video/layers/compositor/drawing_utilities.h"

namespace tessaro::audio_engine::video {
namespace {

// Fills canvas rows [u_rows.x, u_rows.y) across the canvas, placed through the band's origin.
constexpr const char* kRowsVertex = R"(#version 300 es
layout(location = 0) in vec2 a_corner;
uniform vec2 u_size;
uniform vec2 u_origin;
uniform vec2 u_rows;
uniform float u_width;
vec4 clipOf(vec2 p) { return vec4(p.x / u_size.x * 2.0 - 1.0, 1.0 - p.y / u_size.y * 2.0, 0.0, 1.0); }
void main() {
  vec2 p = vec2(a_corner.x * u_width, mix(u_rows.x, u_rows.y, a_corner.y));
  gl_Position = clipOf(p - u_origin);
}
)";
// The colour is premultiplied: full green at half alpha is written as 0.5 green with 0.5 alpha.
constexpr const char* kRowsFragment = R"(#version 300 es
precision highp float;
out vec4 o_color;
void main() { o_color = vec4(0.0, 0.5, 0.0, 0.5); }
)";

class BandTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::makeTestContext();
    // A fatal failure here keeps the test body from running, so the tests use context_ without
    // checking it.
    ASSERT_TRUE(context_);
    spec_.encoder.width = 16;
    spec_.encoder.height = 90;
  }
  std::unique_ptr<GlContext> context_;
  ExportSpec spec_;
};

TEST_F(BandTargetTest, GrowsInStepsOf64RowsAndNeverShrinks) {
  BandTarget band;
  std::string error;
  ASSERT_TRUE(band.setUp({&context_->gl(), context_.get(), &spec_}, error)) << error;
  EXPECT_FALSE(band.multisampleToTexture()) << "llvmpipe has no multisampled render to texture";
  // Rows -22 to 40 are 62 rows, rounded up to 64. The later 10 rows keep that size, and 65 rows
  // need a second step, 128. The top may lie above the canvas.
  band.begin(-22, 40);
  EXPECT_EQ(band.rows(), 64);
  EXPECT_EQ(band.top(), -22);
  band.begin(10, 20);
  EXPECT_EQ(band.rows(), 64);
  band.begin(0, 65);
  EXPECT_EQ(band.rows(), 128);
}

TEST_F(BandTargetTest, CopiesItsRowsBackToTheirCanvasRows) {
  const GlFunctions& gl = context_->gl();
  BandTarget band;
  std::string error;
  ASSERT_TRUE(band.setUp({&gl, context_.get(), &spec_}, error)) << error;
  GLuint program = linkProgram(gl, kRowsVertex, kRowsFragment, error);
  ASSERT_NE(program, 0u) << error;
  InstancedQuad quad(&gl, {1});

  Framebuffer target(&gl, 16, 90);
  target.bind();
  gl.glClearColor(0, 0, 1, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);

  // The band holds rows 30 to 50; the shape covers rows 35 to 41; the copy takes rows 30 to 38.
  band.begin(30, 50);
  // glUniform calls act on the program in use, so this has to precede the uniforms set below.
  gl.glUseProgram(program);
  band.setOrigin(program);
  gl.glUniform2f(gl.glGetUniformLocation(program, "u_rows"), 35, 41);
  gl.glUniform1f(gl.glGetUniformLocation(program, "u_width"), 16);
  quad.draw({0});
  band.resolve();
  band.copyTo(target, 30, 38);
  resetGlState(gl);

  target.bind();
  // GL counts rows from the bottom, so canvas row 0 of the 90 is read at y = 89.
  auto canvasRow = [&](int row) { return testing::readPixel(gl, 8, 89 - row); };
  const std::array<int, 4> blue{0, 0, 255, 255};
  const std::array<int, 4> blended{0, 128, 128, 255};  // half green over blue, premultiplied
  // Rows 30 and 34 are copied but lie outside the shape; 38 and 40 lie in the shape but past the
  // copy's exclusive end. Only 35 to 37 are in both, where blue keeps 1 - 0.5 of its value.
  for (int row : {0, 29, 30, 34, 38, 40, 41, 89}) EXPECT_EQ(canvasRow(row), blue) << row;
  for (int row : {35, 36, 37}) {
    const auto pixel = canvasRow(row);
    EXPECT_NEAR(pixel[1], blended[1], 1) << row;
    EXPECT_NEAR(pixel[2], 128, 1) << row;
  }
  gl.glDeleteProgram(program);
}

}  // namespace
}  // namespace tessaro::audio_engine::video
