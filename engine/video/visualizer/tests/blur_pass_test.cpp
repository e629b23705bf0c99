/*
 * Checks the blur passes in two ways: the sizes and range mapping computed for each level, and
 * pixels read back after drawing a uniform grey picture. A uniform input makes blurring itself
 * invisible, so a deviation in the pixels comes from edge darkening, range scaling or rounding.
 */
#include "engine/video/visualizer/passes/blur_pass.h"

#include <gtest/gtest.h>

#include <cmath>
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

class VisualizerBlurPass : public bc::testing::RendererHostFixture {
 protected:
  VisualizerBlurPass() : RendererHostFixture(2, 64) {}
};

TEST_F(VisualizerBlurPass, TargetSizes) {
  struct Expected {
    double sourceW, sourceH, hW, hH, vW, vH;
  };
  // Each level reads the vertical result of the one before, so its source size repeats the last
  // pair. Widths are multiples of 16 and heights multiples of 4: 240 / 2 = 120 is expected as 112,
  // and 1080 / 4 = 270 as 272.
  const Expected full[] = {
      {1920, 1080, 960, 540, 480, 272}, {480, 272, 240, 136, 240, 136}, {240, 136, 112, 68, 112, 68}};
  for (int level = 0; level < 3; ++level) {
    const bc::BlurPass pass(level, *host, 1920, 1080);
    const auto& e = full[level];
    EXPECT_EQ(pass.sourceSize().width, e.sourceW) << level;
    EXPECT_EQ(pass.sourceSize().height, e.sourceH) << level;
    EXPECT_EQ(pass.horizontalSize().width, e.hW) << level;
    EXPECT_EQ(pass.horizontalSize().height, e.hH) << level;
    EXPECT_EQ(pass.verticalSize().width, e.vW) << level;
    EXPECT_EQ(pass.verticalSize().height, e.vH) << level;
  }
  // A small picture stops shrinking at 16 x 16.
  const bc::BlurPass small(2, *host, 100, 100);
  EXPECT_EQ(small.verticalSize().width, 16);
  EXPECT_EQ(small.verticalSize().height, 16);
  const std::array<double, 3> mins{0, 0, 0}, maxs{1, 1, 1};
  for (int level = 0; level < 3; ++level) {
    const bc::BlurPass pass(level, *host, 64, 64);
    // -0.0 compares equal to 0.0, so the sign of the offset is not tested here.
    EXPECT_EQ(pass.rangeMapping(mins, maxs), (std::array<double, 2>{1, -0.0})) << level;
  }
}

TEST_F(VisualizerBlurPass, UniformPictureKeepsItsValueInsideAndDarkensAtTheEdges) {
  const auto& gl = context->gl();
  auto& renderer = host->renderer();
  const std::vector<std::uint8_t> grey(64 * 64 * 4, 128);
  gl.glBindTexture(GL_TEXTURE_2D, renderer.prevTexture);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey.data());
  // Uploading replaced level 0 alone; the smaller levels must be rebuilt to hold the same grey.
  gl.glGenerateMipmap(GL_TEXTURE_2D);
  const auto drawAndRead = [&](double darken, const std::array<double, 3>& mins, const std::array<double, 3>& maxs,
                               int x, int y) {
    host->beginDrawing();
    // Blending is on when the pass starts, so the expected pixels must hold in that state too.
    gl.glEnable(GL_BLEND);
    renderer.blur1->draw(renderer.prevTexture, darken, mins, maxs);
    std::uint8_t pixel[4] = {};
    // Read before endDrawing, while the framebuffer the pass drew into is still bound.
    gl.glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    host->endDrawing();
    return std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]};
  };
  // Level 0 of a 64 x 64 picture is 16 x 16.
  EXPECT_NEAR(drawAndRead(0, {0, 0, 0}, {1, 1, 1}, 8, 8)[0], 128, 1);
  EXPECT_NEAR(drawAndRead(0, {0, 0, 0}, {1, 1, 1}, 0, 0)[0], 128, 1);
  // The source alpha is 128, so an opaque result shows that the pass does not copy it.
  EXPECT_EQ(drawAndRead(0, {0, 0, 0}, {1, 1, 1}, 8, 8)[3], 255);
  // Full darkening leaves the middle alone; the corner below drops to about 113.
  EXPECT_NEAR(drawAndRead(1, {0, 0, 0}, {1, 1, 1}, 8, 8)[0], 128, 1);
  // The corner texel's centre lies 1/32 from both edges: t = 5 * sqrt(1/32).
  EXPECT_NEAR(drawAndRead(1, {0, 0, 0}, {1, 1, 1}, 0, 0)[0], 128 * 5 * std::sqrt(1.0 / 32), 1.5);
  // The range [0.25, 0.75] fills the stored range: 0.5 stays 0.5, 0.2 would clamp to 0.
  EXPECT_NEAR(drawAndRead(0, {0.25, 0, 0}, {0.75, 1, 1}, 8, 8)[0], 129, 2);
  // GL keeps an error until it is queried, so this one check covers all the draws above.
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
