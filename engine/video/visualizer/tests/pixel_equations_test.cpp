/*
 * Runs a preset's per-vertex program over a mesh of 49 x 37 = 1813 vertices and checks the texture
 * coordinates it leaves in warpUVs and the blend weights in warpColor. The tests load a preset
 * into the fixture's host, then call runPixelEquations for the whole mesh or pixelFrame and
 * pixelVertex to step through single vertices. The renderer also records in parallelSafe whether a
 * program may be split over threads, and the tests hold both ways to the same result. The last
 * test checks BlendPattern on its own, including how many random numbers it takes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "engine/core/math/js_math.h"
#include "engine/video/presets/next_random.h"
#include "engine/video/visualizer/renderer/blend_pattern.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/tests/renderer_host_fixture.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

class VisualizerPixelEquations : public bc::testing::RendererHostFixture {
 protected:
  VisualizerPixelEquations() : RendererHostFixture(11) {}

  void load(const std::string& json) {
    std::string error;
    ASSERT_TRUE(host->loadPreset(json, 0, error, "p")) << error;
  }
  // Two floats per vertex, 49 vertices per row: the centre (24, 18) is vertex 906, with u at 1812
  // and v at 1813.
  float u(int ix, int iz) { return renderer().warpUVs[static_cast<std::size_t>(2 * (iz * 49 + ix))]; }
  float v(int ix, int iz) { return renderer().warpUVs[static_cast<std::size_t>(2 * (iz * 49 + ix) + 1)]; }

};

TEST_F(VisualizerPixelEquations, StillMotionMapsEveryVertexToItself) {
  load(R"({"baseVals": {"warp": 0}})");
  auto& r = renderer();
  r.runPixelEquations(*r.runner, r.runner->frame, false);
  for (int iz = 0; iz <= 36; iz += 5) {
    for (int ix = 0; ix <= 48; ix += 7) {
      const double x = (ix / 48.0) * 2 - 1;
      const double y = (iz / 36.0) * 2 - 1;
      EXPECT_FLOAT_EQ(u(ix, iz), static_cast<float>(x * 0.5 + 0.5));
      // v runs against y: row 0 has y = -1 and so v = 1.
      EXPECT_FLOAT_EQ(v(ix, iz), static_cast<float>(0.5 - y * 0.5));
    }
  }
  EXPECT_EQ(r.warpColor[3], 1.0f);
}

TEST_F(VisualizerPixelEquations, AnglesAroundTheCentre) {
  load(R"({"pixel_eqs_str": "a.q1 = a.ang;"})");
  auto& r = renderer();
  const auto p = r.pixelFrame(*r.runner, r.runner->frame, false);
  const auto q1 = r.preset->variables.slotOf("q1");
  const auto angleAt = [&](int ix, int iz) {
    // A fresh copy and an empty cache per call keep one vertex's result from reaching the next.
    bc::Object vertex = r.runner->frame;
    bc::RotationCache cache;
    r.pixelVertex(p, ix, iz, vertex, cache);
    return vertex.get(q1);
  };
  EXPECT_EQ(angleAt(24, 18), 0);
  EXPECT_EQ(angleAt(25, 18), 0);
  // Row 17 has y = -1/18, straight below the centre. Angles run from 0 up to 2 pi, so this is 3 pi
  // / 2 and not -pi / 2.
  EXPECT_DOUBLE_EQ(angleAt(24, 17), 3 * std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(angleAt(24, 19), std::numbers::pi / 2);
}

TEST_F(VisualizerPixelEquations, ZoomExponentAtTheCorner) {
  load(R"({"baseVals": {"warp": 0, "zoom": 2, "zoomexp": 2}})");
  auto& r = renderer();
  r.runPixelEquations(*r.runner, r.runner->frame, false);
  // The corner lies at radius sqrt(2), so the exponent is 2^1.83, about 3.55, and the zoom 2^3.55,
  // about 11.7. That pulls u from 0 to about 0.457.
  const double zoom = std::pow(2.0, std::pow(2.0, std::sqrt(2.0) * 2 - 1));
  EXPECT_NEAR(u(0, 0), -1 * 0.5 / zoom + 0.5, 1e-6);
}

TEST_F(VisualizerPixelEquations, SequentialProgramsSeeThePreviousVertex) {
  load(R"({"init_eqs_str": "a.q5 = 3;", "pixel_eqs_str": "a.q5 = a.q5 + 1;"})");
  auto& r = renderer();
  r.runPixelEquations(*r.runner, r.runner->frame, false);
  // q5 starts at 3 and gains one at each of the 1813 vertices. The sum only comes out if every
  // vertex sees its predecessor's value, which is why the program must not be marked parallel
  // safe.
  EXPECT_EQ(r.vertexValues.get(r.preset->variables.slotOf("q5")), 3 + 1813);
  ASSERT_EQ(r.parallelSafe.count(r.preset->pixelProgram), 1u);
  EXPECT_FALSE(r.parallelSafe.at(r.preset->pixelProgram));
}

TEST_F(VisualizerPixelEquations, ParallelRunsGiveTheSequentialResult) {
  load(R"({"pixel_eqs_str": "a.zoom = a.zoom + 0.05 * a.rad; a.rot = a.x * 0.2; a.dx = Math.sin(a.ang) * 0.01;"})");
  auto& r = renderer();
  r.runPixelEquations(*r.runner, r.runner->frame, false);
  ASSERT_TRUE(r.parallelSafe.at(r.preset->pixelProgram));
  // Both are copies, because stepping through the vertices below overwrites warpUVs.
  const auto parallelUVs = r.warpUVs;
  const auto lastVertex = r.vertexValues.values;
  const auto p = r.pixelFrame(*r.runner, r.runner->frame, false);
  // One object and one cache pass through the whole mesh in row order, as in a sequential run. The
  // value of rot after the last vertex must match too, since vertexValues is left behind for later
  // readers.
  bc::Object sequential = r.runner->frame;
  bc::RotationCache cache;
  for (int iz = 0; iz <= 36; ++iz) {
    for (int ix = 0; ix <= 48; ++ix) r.pixelVertex(p, ix, iz, sequential, cache);
  }
  EXPECT_EQ(r.warpUVs, parallelUVs);
  EXPECT_EQ(sequential.values[static_cast<std::size_t>(r.preset->variables.slotOf("rot"))],
            lastVertex[static_cast<std::size_t>(r.preset->variables.slotOf("rot"))]);
}

TEST_F(VisualizerPixelEquations, ParallelSafetyIsKeptPerProgramHandle) {
  load(R"({"pixel_eqs_str": "a.zoom = 1;"})");
  auto& r = renderer();
  r.runPixelEquations(*r.runner, r.runner->frame, false);
  // A weak pointer watches the program without keeping it alive. Two loads follow so that it is
  // neither the current nor the previous preset's program, which leaves the parallelSafe entry to
  // hold it.
  const std::weak_ptr<const bc::Program> first = r.preset->pixelProgram;
  load(R"({"pixel_eqs_str": "a.q2 = a.q2 + 1;"})");
  load(R"({"pixel_eqs_str": "a.q2 = a.q2 + 1;"})");
  r.runPixelEquations(*r.runner, r.runner->frame, false);
  // The entry holds its program, so no later program can take over its address and its answer.
  EXPECT_FALSE(first.expired());
  EXPECT_TRUE(r.parallelSafe.at(first.lock()));
  EXPECT_FALSE(r.parallelSafe.at(r.preset->pixelProgram));
}

TEST_F(VisualizerPixelEquations, BlendingMixesByThePattern) {
  load(R"({"baseVals": {"warp": 0}})");
  auto& r = renderer();
  r.runPixelEquations(*r.runner, r.runner->frame, false);
  const auto current = r.warpUVs;
  load(R"({"baseVals": {"warp": 0, "zoom": 2}})");
  // With every slope at 0 the offset alone is the mix m, so vertices 0, 1 and 2 get m = 0, 1 and
  // 0.25.
  r.blendPattern->slope.assign(r.blendPattern->slope.size(), 0.0f);
  r.blendPattern->offset.assign(r.blendPattern->offset.size(), 0.0f);
  r.blendPattern->offset[1] = 1.0f;
  r.blendPattern->offset[2] = 0.25f;
  // A blending run mixes into what warpUVs already holds: old * m + new * (1 - m). The still
  // coordinates stand for the current preset here, and the zoomed run plays the previous one.
  r.warpUVs = current;
  r.runPixelEquations(*r.runner, r.runner->frame, true);
  EXPECT_EQ(r.warpColor[3], 0.0f);  // m = 0: the previous preset's coordinate, the current warp unseen
  EXPECT_NE(r.warpUVs[0], current[0]);
  EXPECT_EQ(r.warpUVs[2], current[2]);  // m = 1 keeps the current coordinate
  EXPECT_EQ(r.warpColor[7], 1.0f);
  EXPECT_EQ(r.warpColor[11], 0.25f);
}

TEST(VisualizerBlendPattern, DrawCountsAndRanges) {
  const bc::RendererSizes sizes{.texsizeX = 64, .texsizeY = 64, .meshWidth = 48, .meshHeight = 36};
  int seen = 0;
  for (std::uint32_t seed = 0; seen != 7 && seed < 200; ++seed) {
    // nextRandom advances the word it is given, so the kind is read from a copy and the pattern
    // still starts from the seed itself.
    std::uint32_t probe = seed;
    const int kind = static_cast<int>(std::floor(bc::nextRandom(probe) * 3)) + 1;
    std::uint32_t state = seed;
    std::uint32_t counted = seed;
    bc::BlendPattern pattern(sizes, &state);
    ASSERT_EQ(pattern.slope.size(), 1813u);
    // The counts include the draw that picks the kind; 1809 is the 1813 vertices less four. One
    // draw more or fewer would shift all random values taken later from the same state.
    const int draws = kind == 1 ? 3 : kind == 2 ? 6 + 1809 : 4;
    for (int i = 0; i < draws; ++i) bc::nextRandom(counted);
    EXPECT_EQ(state, counted) << "kind " << kind;
    // Slope is 1 + 1 / band. A band of 0.2 gives slope 6 and offsets from -5 to 0, so slope plus
    // the lowest offset is still 1.
    const float band = 1 / (pattern.slope[0] - 1);
    if (kind == 2) {
      float lo = 1e9f, hi = -1e9f;
      for (const auto o : pattern.offset) {
        lo = std::min(lo, o);
        hi = std::max(hi, o);
      }
      EXPECT_NEAR(lo, -1 / band, 1e-4);
      EXPECT_NEAR(hi, 0, 1e-6);
    }
    if (kind == 3) {
      // Flip 0 turns the centre over first: its offset is the largest.
      const auto centre = pattern.offset[18 * 49 + 24];
      const auto corner = pattern.offset[0];
      // The flip is the fourth draw of this kind, so three are skipped to reach it.
      std::uint32_t replay = seed;
      for (int i = 0; i < 3; ++i) bc::nextRandom(replay);
      const bool flip = std::floor(bc::nextRandom(replay) * 2) != 0;
      EXPECT_EQ(centre > corner, !flip);
    }
    seen |= 1 << (kind - 1);
  }
  EXPECT_EQ(seen, 7);
}

}  // namespace
