/*
 * Checks the vertices that the motion vector, border and centre-darkening overlays build, then
 * draws two of them and reads pixels back. The fixture supplies a 32 x 32 host, so one pixel is 2
 * / 32 in clip units. Motion vectors depend on the mesh: loadStill loads a preset and fills
 * warpUVs, a test may then shift those coordinates, and generate turns them into line segments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/visualizer/overlays/border.h"
#include "engine/video/visualizer/overlays/darken_center.h"
#include "engine/video/visualizer/overlays/motion_vectors.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/tests/renderer_host_fixture.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

class VisualizerOverlays : public bc::testing::RendererHostFixture {
 protected:
  VisualizerOverlays() : RendererHostFixture(12) {}

  // A still preset's mesh (every texture coordinate at its own vertex) and its frame values.
  void loadStill(const std::string& baseVals) {
    std::string error;
    // The argument is spliced in after "warp": 0, so it must be empty or begin with a comma.
    ASSERT_TRUE(host->loadPreset(R"({"baseVals": {"warp": 0)" + baseVals + "}}", 0, error, "still")) << error;
    renderer().runPixelEquations(*renderer().runner, renderer().runner->frame, false);
  }
  bool generate() {
    return renderer().motionVectors->generate(*renderer().runner, renderer().runner->frame, renderer().warpUVs);
  }
};

TEST_F(VisualizerOverlays, MotionVectorGrid) {
  loadStill("");
  // A tiny uniform motion to the right: each segment is lengthened to one pixel along it.
  for (std::size_t i = 0; i < renderer().warpUVs.size(); i += 2) renderer().warpUVs[i] += 1e-4f;
  ASSERT_TRUE(generate());
  const auto& mv = *renderer().motionVectors;
  // The last row and column land on 1 exactly and are left out: 11 x 8 segments.
  EXPECT_EQ(mv.vertexCount(), 11 * 8 * 2);
  // Column i starts at (i + 0.25) / 11.25 of the width, where 11.25 is 12 - 0.75. Column 11 gives
  // 11.25 / 11.25 = 1, which is why it is missing.
  EXPECT_FLOAT_EQ(mv.vertices()[0], static_cast<float>(2 * (0.25 / 11.25) - 1));
  EXPECT_NEAR(mv.vertices()[3] - mv.vertices()[0], 2.0 / 32, 1e-3);
  EXPECT_NEAR(mv.vertices()[4], mv.vertices()[1], 1e-3);
  // A longer motion keeps its vertical part, (1 - v' - fy) * mv_l, and a horizontal part of one pixel.
  for (std::size_t i = 1; i < renderer().warpUVs.size(); i += 2) renderer().warpUVs[i] -= 0.1f;
  ASSERT_TRUE(generate());
  EXPECT_NEAR(mv.vertices()[3] - mv.vertices()[0], 2.0 / 32, 1e-6);
  EXPECT_NEAR(mv.vertices()[4] - mv.vertices()[1], 2 * 0.1 * 0.9, 1e-5);
  // Loading again recomputes warpUVs and drops the shifts made above. 100 columns are cut to 64,
  // spaced by 64 - 0.75 = 63.25, and the last is left out again.
  loadStill(R"(, "mv_x": 100)");
  ASSERT_TRUE(generate());
  EXPECT_EQ(mv.vertexCount(), 63 * 8 * 2);
  EXPECT_NEAR(mv.vertices()[6] - mv.vertices()[0], 2 / 63.25, 1e-6);
  // The fraction counts towards the spacing: 12.5 - 0.75 = 11.75.
  loadStill(R"(, "mv_x": 12.5)");
  ASSERT_TRUE(generate());
  EXPECT_NEAR(mv.vertices()[6] - mv.vertices()[0], 2 / 11.75, 1e-6);
  // Each entry alone leaves nothing to generate: an alpha near zero, the switch off, less than one
  // column or row, or a large offset.
  for (const char* off : {R"(, "mv_a": 0.001)", R"(, "bmotionvectorson": 0)", R"(, "mv_x": 0.5)", R"(, "mv_y": 0.9)",
                          R"(, "mv_dx": 2)"}) {
    loadStill(off);
    EXPECT_FALSE(generate()) << off;
  }
}

TEST_F(VisualizerOverlays, BorderBands) {
  bc::Border border(*host);
  // Zero or negative alpha, a negative size and NaN all build nothing.
  EXPECT_FALSE(border.buildGeometry(0.01, 0, {0, 0, 0, 0}));
  EXPECT_FALSE(border.buildGeometry(-0.01, 0, {0, 0, 0, 1}));
  EXPECT_FALSE(border.buildGeometry(std::numeric_limits<double>::quiet_NaN(), 0, {0, 0, 0, 1}));
  EXPECT_FALSE(border.buildGeometry(0.01, 0, {0, 0, 0, -1}));
  ASSERT_TRUE(border.buildGeometry(0.02, 0.01, {1, 1, 1, 1}));
  float lo = 2, hi = 0;
  for (std::size_t i = 0; i < 72; i += 3) {
    // The larger of |x| and |y| tells which square ring a vertex lies on. With size 0.02 inside an
    // earlier border of 0.01, the rings sit at 1 - 0.01 = 0.99 and 0.99 - 0.02 = 0.97.
    const float reach = std::max(std::fabs(border.vertices()[i]), std::fabs(border.vertices()[i + 1]));
    lo = std::min(lo, reach);
    hi = std::max(hi, reach);
  }
  EXPECT_FLOAT_EQ(hi, 0.99f);
  EXPECT_FLOAT_EQ(lo, 0.97f);
}

TEST_F(VisualizerOverlays, DarkCentreAndDrawnBorder) {
  bc::DarkenCenter wide(*host, {.aspectx = 1, .aspecty = 0.5625});
  // The half size is 0.05, and x is scaled by aspecty: 0.05 * 0.5625 = 0.028125.
  EXPECT_FLOAT_EQ(wide.positions()[3], -0.028125f);
  EXPECT_FLOAT_EQ(wide.positions()[7], -0.05f);
  const auto& gl = context->gl();
  host->beginDrawing();
  renderer().bindFramebufferAndViewport(renderer().targetFramebuffer, 32, 32);
  // On white, a red border shows as green falling to 0, and any darkening of the centre would
  // lower green as well.
  gl.glClearColor(1, 1, 1, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  gl.glEnable(GL_BLEND);
  renderer().outerBorder->draw({1, 0, 0, 1}, 0.1, 0);
  renderer().darkenCenter->draw(0);
  std::uint8_t edge[4] = {}, centre[4] = {};
  gl.glReadPixels(0, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, edge);
  gl.glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
  host->endDrawing();
  EXPECT_EQ(edge[0], 255);
  EXPECT_EQ(edge[1], 0);
  EXPECT_EQ(centre[1], 255);  // darken_center 0 draws nothing
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
