/*
 * Checks the main waveform, from index rules for float arrays through smoothing and point
 * generation to the drawn line. Generation turns two channels of signed samples and a set of wave
 * values into one or two lines, a colour and point counts, all read back from the wave object.
 * Most tests feed silence, so the expected geometry follows from the values alone. Counts are
 * doubles and can be NaN, which is why the array helpers accept doubles as indices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/tests/renderer_host_fixture.h"
#include "engine/video/visualizer/waves/main_wave.h"
#include "engine/video/visualizer/waves/wave_points.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;
namespace jsmath = tessaro::audio_engine::jsmath;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(VisualizerWavePoints, TypedArrayRules) {
  // An index is valid when it is whole, not negative and below the length; negative zero counts as
  // 0.
  EXPECT_TRUE(jsmath::isIndexBelow(3, 4));
  EXPECT_FALSE(jsmath::isIndexBelow(4, 4));
  EXPECT_FALSE(jsmath::isIndexBelow(2.5, 4));
  EXPECT_FALSE(jsmath::isIndexBelow(-1, 4));
  EXPECT_FALSE(jsmath::isIndexBelow(kNaN, 4));
  EXPECT_FALSE(jsmath::isIndexBelow(std::numeric_limits<double>::infinity(), 4));
  EXPECT_TRUE(jsmath::isIndexBelow(-0.0, 1));
  std::vector<float> array(4, 2.0f);
  // A bad index reads as NaN, and a write to it is dropped.
  EXPECT_TRUE(std::isnan(bc::readFloatAt(array, 1.5)));
  bc::writeFloatAt(array, 1.5, 9);
  EXPECT_EQ(array, std::vector<float>(4, 2.0f));
  // 1e39 is above the largest float, about 3.4e38. A plain C++ conversion of such a value is
  // undefined, so the helper has to produce infinity itself.
  bc::writeFloatAt(array, 0, 1e39);
  bc::writeFloatAt(array, 1, -1e39);
  EXPECT_EQ(array[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(array[1], -std::numeric_limits<float>::infinity());
}

TEST(VisualizerWavePoints, Smoothing) {
  // Smoothing puts one new point between each pair, so n points become 2n - 1. Here two become
  // three, and the middle one is (0.5, 1, 1.5).
  const std::vector<float> two = {0, 0, 0, 1, 2, 3};
  std::vector<float> out(9, -1.0f);
  bc::smoothWavePoints(two, out, 2, true);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0.5, 1, 1.5, 1, 2, 3}));
  std::vector<float> single(3, -1.0f);
  // A single point has no neighbour to blend with and is copied.
  bc::smoothWavePoints({4, 5, 6}, single, 1, false);
  EXPECT_EQ(single, (std::vector<float>{4, 5, 6}));
  std::vector<float> untouched(3, 7.0f);
  bc::smoothWavePoints({4, 5, 6}, untouched, kNaN, false);
  EXPECT_EQ(untouched, std::vector<float>(3, 7.0f));  // index NaN: nothing written
  // 512 points give 1023, so the last has index 1022. Colours go through the same doubling with
  // four floats per point.
  std::vector<float> points(512 * 3, 1.0f), smoothed(1023 * 3, 0.0f);
  std::vector<float> colors(512 * 4, 0.5f), smoothedColors(1023 * 4, 0.0f);
  bc::smoothWavePoints(points, smoothed, 512, false, &colors, &smoothedColors);
  EXPECT_EQ(smoothed[1022 * 3], 1.0f);
  EXPECT_EQ(smoothed[3 * 1 + 2], 0.0f);  // z of a midpoint without smoothZ
  EXPECT_EQ(smoothedColors[1022 * 4 + 3], 0.5f);
}

class VisualizerMainWave : public bc::testing::RendererHostFixture {
 protected:
  static constexpr int kSize = 32;
  VisualizerMainWave() : RendererHostFixture(8, kSize) {}

  static bc::MainWave::Values values(double mode) {
    // The braces set all members to zero first, so a test only has to mention what differs.
    bc::MainWave::Values v{};
    v.wave_a = 1;
    v.bass = v.mid = v.treb = 1;
    v.wave_mode = mode;
    // With the old mode equal to the new one, no morph between shapes is involved unless a test
    // asks for it.
    v.old_wave_mode = mode;
    v.wave_x = 0.5;
    v.wave_y = 0.5;
    v.wave_scale = 1;
    v.wave_smoothing = 0.5;
    v.wave_r = v.wave_g = v.wave_b = 1;
    v.modwavealphastart = 0.75;
    v.modwavealphaend = 0.95;
    return v;
  }
  bc::MainWave& wave() { return *host->renderer().mainWave; }

  std::vector<std::int8_t> silence = std::vector<std::int8_t>(512, 0);
};

TEST_F(VisualizerMainWave, NothingToDraw) {
  // Three reasons for generate to answer false: nearly invisible alpha, a negative volume, and a
  // channel without samples. The values are reset in between so that each is tested alone.
  auto v = values(0);
  v.wave_a = 0.001;
  EXPECT_FALSE(wave().generate(false, 0, silence, silence, v));
  v = values(0);
  v.bass = v.mid = v.treb = -0.01;
  EXPECT_FALSE(wave().generate(false, 0, silence, silence, v));
  EXPECT_FALSE(wave().generate(false, 0, {}, silence, values(0)));
}

TEST_F(VisualizerMainWave, ModesAndCounts) {
  ASSERT_TRUE(wave().generate(false, 0, silence, silence, values(8)));  // 8 is mode 0
  // 256 points around the circle plus one that repeats the first give 257, and smoothing makes
  // that 2 * 257 - 1 = 513.
  EXPECT_EQ(wave().count(), 257);
  EXPECT_EQ(wave().smoothedCount(), 513);
  EXPECT_EQ(wave().line1()[256 * 3], wave().line1()[0]);  // the circle closes
  EXPECT_EQ(wave().line1()[256 * 3 + 1], wave().line1()[1]);
  // A negative mode still answers true, but the smoothed count is NaN. Code that uses the count
  // must cope with that.
  ASSERT_TRUE(wave().generate(false, 0, silence, silence, values(-1)));
  EXPECT_TRUE(std::isnan(wave().smoothedCount()));
  // The fraction is dropped, so 7.9 acts as mode 7.
  ASSERT_TRUE(wave().generate(false, 0, silence, silence, values(7.9)));
  EXPECT_EQ(wave().count(), 10);  // floor(32 / 3) on a 32-pixel target
}

TEST_F(VisualizerMainWave, TwoLinesSeparatedBySep) {
  auto v = values(7);
  v.wave_y = 0.8;  // wy = 0.6, sep = 0.8 ^ 2
  ASSERT_TRUE(wave().generate(false, 0, silence, silence, v));
  const auto& a = wave().smoothed1();
  const auto& b = wave().smoothed2();
  // Silence leaves both lines straight, and each is moved by sep to its own side. The first points
  // are therefore twice sep apart, 2 * 0.64 = 1.28.
  const double distance = std::hypot(a[0] - b[0], a[1] - b[1]);
  EXPECT_NEAR(distance, 2 * 0.64, 1e-5);
}

TEST_F(VisualizerMainWave, BrightenedColour) {
  auto v = values(2);
  v.wave_r = 0.2;
  v.wave_g = 0.4;
  v.wave_b = 0;
  v.wave_brighten = 1;
  ASSERT_TRUE(wave().generate(false, 0, silence, silence, v));
  // Brightening divides by the largest component: 0.2 / 0.4 = 0.5, 0.4 / 0.4 = 1, and 0 stays 0.
  EXPECT_DOUBLE_EQ(wave().red(), 0.5);
  EXPECT_DOUBLE_EQ(wave().green(), 1);
  EXPECT_DOUBLE_EQ(wave().blue(), 0);
  EXPECT_NEAR(wave().alpha(), 0.09, 1e-12);  // mode 2 on a target below 1024 pixels
}

TEST_F(VisualizerMainWave, MorphFromSevenToTwo) {
  auto v = values(2);
  v.old_wave_mode = 7;
  ASSERT_TRUE(wave().generate(true, 0.5, silence, silence, v));
  // The count follows the new mode, as mode 7 alone has 10 points on this target. Alpha is mixed
  // at progress 0.5 from 1 and 0.09, which makes 0.545.
  EXPECT_EQ(wave().count(), 512);
  EXPECT_NEAR(wave().alpha(), 0.5 * 1 + 0.5 * 0.09, 1e-6);
}

TEST_F(VisualizerMainWave, DrawsAHorizontalLine) {
  const auto& gl = context->gl();
  auto& renderer = host->renderer();
  bc::MainWaveDrawData data;
  ASSERT_TRUE(wave().generate(false, 0, silence, silence, values(6)));
  data.drawn = true;
  // Drawing takes the smoothed line, so pointCount must be the smoothed count and not the raw one.
  data.line1 = wave().smoothed1();
  data.red = data.green = data.blue = data.alpha = 1;
  data.pointCount = wave().smoothedCount();
  host->beginDrawing();
  renderer.bindFramebufferAndViewport(renderer.targetFramebuffer, kSize, kSize);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  gl.glEnable(GL_BLEND);
  wave().draw(data);
  std::vector<std::uint8_t> pixels(kSize * kSize * 4);
  gl.glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  host->endDrawing();
  const auto red = [&](int x, int y) { return pixels[static_cast<std::size_t>((y * kSize + x) * 4)]; };
  // A wave_y of 0.5 is the middle of the target, on the border between rows 15 and 16, so the line
  // may land in either. Rows 4 and 28 must stay black.
  EXPECT_EQ(std::max(red(16, 15), red(16, 16)), 255);
  EXPECT_EQ(red(16, 4), 0);
  EXPECT_EQ(red(16, 28), 0);
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
