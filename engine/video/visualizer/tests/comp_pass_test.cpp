/*
 * Fills the renderer's previous-frame texture with known colours, draws it through the composite
 * pass into the target and compares single pixels with values worked out by hand. The fixture base
 * supplies the context, host and renderer; drawAndRead keeps the needed order of begin, bind,
 * draw, read and end. The last test does not draw and looks at the vertex colours the pass
 * computes.
 */
#include "engine/video/visualizer/passes/comp_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/tests/renderer_host_fixture.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

class VisualizerCompPass : public bc::testing::RendererHostFixture {
 protected:
  static constexpr int kSize = 32;
  VisualizerCompPass() : RendererHostFixture(4, kSize) {}

  // The source: the lower half of the texture (v < 0.5) one colour, the upper half another.
  void fillSource(std::array<std::uint8_t, 3> lower, std::array<std::uint8_t, 3> upper) {
    // Texture rows are uploaded from v = 0 upwards, so the rows written first are the lower half.
    std::vector<std::uint8_t> picture;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const auto& c = y < kSize / 2 ? lower : upper;
        picture.insert(picture.end(), {c[0], c[1], c[2], 255});
      }
    }
    const auto& gl = context->gl();
    gl.glBindTexture(GL_TEXTURE_2D, renderer().prevTexture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    // A new base level does not update the smaller ones, so they are rebuilt to keep an earlier
    // test colour out of the sampling.
    gl.glGenerateMipmap(GL_TEXTURE_2D);
  }

  // Returns the pixel in the middle column of row y, counted from the bottom as GL does. It is
  // read before endDrawing, while the target is still bound.
  std::array<int, 4> drawAndRead(const bc::CompValues& values, int y) {
    const auto& gl = context->gl();
    bc::ShaderInputs inputs;
    inputs.wrap = 1;
    host->beginDrawing();
    renderer().bindFramebufferAndViewport(renderer().targetFramebuffer, kSize, kSize);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    renderer().comp->draw(false, renderer().prevTexture, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, inputs, values,
                          renderer().warpColor);
    std::uint8_t pixel[4] = {};
    gl.glReadPixels(kSize / 2, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    host->endDrawing();
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
  }

  // Neutral values: gamma and echo zoom at 1, so a test sees the effect of just the value it
  // changes.
  static bc::CompValues plain() {
    bc::CompValues values;
    values.gammaadj = 1;
    values.echo_zoom = 1;
    return values;
  }
};

TEST_F(VisualizerCompPass, DefaultBodyMirrorsTopToBottom) {
  fillSource({200, 0, 0}, {0, 0, 200});
  // Row 24 of 32 lies in the upper half, yet it shows the red stored in the lower half of the
  // texture; row 8 shows the blue.
  const auto top = drawAndRead(plain(), kSize * 3 / 4);
  EXPECT_NEAR(top[0], 200, 1);
  EXPECT_EQ(top[2], 0);
  const auto bottom = drawAndRead(plain(), kSize / 4);
  EXPECT_EQ(bottom[0], 0);
  EXPECT_NEAR(bottom[2], 200, 1);
  EXPECT_EQ(bc::CompPass::uniformNames().size(), 70u);
}

// Each switch is cut to a whole number before it is tested: 0.5 and -0.5 become 0 and leave 64 as
// it is, while 2 and -1 count as on. Inverting gives 255 - 64 = 191. The gamma is a plain factor,
// so 2 gives 128.
TEST_F(VisualizerCompPass, SwitchesAreWholeNumbers) {
  fillSource({64, 64, 64}, {64, 64, 64});
  auto values = plain();
  values.brighten = 0.5;
  EXPECT_NEAR(drawAndRead(values, 8)[0], 64, 1);
  values.brighten = -0.5;
  EXPECT_NEAR(drawAndRead(values, 8)[0], 64, 1);
  values.brighten = 2;
  EXPECT_NEAR(drawAndRead(values, 8)[0], 128, 2);  // sqrt(0.25)
  values.brighten = 0;
  values.invert = -1;
  EXPECT_NEAR(drawAndRead(values, 8)[0], 191, 1);
  values.invert = 0;
  values.gammaadj = 2;
  EXPECT_NEAR(drawAndRead(values, 8)[0], 128, 1);
}

TEST_F(VisualizerCompPass, VertexHues) {
  const auto& comp = *renderer().comp;
  const std::array<float, 4> seeds{0.1f, 0.2f, 0.3f, 0.4f};
  const auto colors = comp.vertexColors(false, 0, seeds, renderer().warpColor);
  ASSERT_EQ(colors.size(), 33u * 25u * 4u);
  // The mesh has 33 columns and 25 rows, so its corners are vertices 0, 32, 792 and 824. Each
  // corner colour has its largest channel at exactly 1 and the others at 2/3 or more.
  for (const std::size_t corner : {std::size_t{0}, std::size_t{32}, std::size_t{24 * 33}, std::size_t{24 * 33 + 32}}) {
    const float* c = &colors[corner * 4];
    EXPECT_EQ(std::max({c[0], c[1], c[2]}), 1.0f);
    for (int i = 0; i < 3; ++i) EXPECT_GE(c[i], 2.0f / 3 - 1e-6f);
  }
  for (std::size_t i = 3; i < colors.size(); i += 4) EXPECT_EQ(colors[i], 1.0f);
  // While blending the alpha comes from the warp mesh: all zero there gives all zero here.
  std::vector<float> transparent(renderer().warpColor.size(), 0.0f);
  const auto blended = comp.vertexColors(true, 0, seeds, transparent);
  for (std::size_t i = 3; i < blended.size(); i += 4) EXPECT_EQ(blended[i], 0.0f) << i;
}

}  // namespace
