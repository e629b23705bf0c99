/*
 * Checks the spectrum display in two stages. The geometry tests compute sampled bins, strokes and
 * polygons as plain numbers, without GL. The layer tests then draw into a 96 x 60 framebuffer and
 * read pixels back. Settings and spectrum reach the layer through a pointer and views, so a test
 * changes the fixture's members and draws again without a new set-up.
 */
#include "engine/video/layers/overlay/spectrum_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

using Pixel = std::array<int, 4>;

TEST(SpectrumGeometryTest, SamplesBinsAtAnEvenStep) {
  std::vector<float> values(1024);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i);
  // Bin 6 is the first one read when the offset is 6, so its negative value shows in slot 0
  // whether clamping took place.
  values[6] = -3;
  const auto all = sampleBins(std::span<const float>(values).first(10), 20, 6, 80, true);
  EXPECT_EQ(all.size(), 10u);
  EXPECT_EQ(all[6], -3) << "a copy is not clamped";
  // 960 slots at W = 1920: step (1024 - 86) / 960 = 0, taken as 1: 938 values, then zeros.
  const auto wide = sampleBins(values, 960, 6, 80, false);
  EXPECT_EQ(wide[0], -3);
  EXPECT_EQ(wide[937], 943);
  EXPECT_EQ(wide[938], 0);
  // The step is (1024 - 86) / 20, cut to 46, so slot 1 reads bin 6 + 46 = 52, whose value equals
  // its index.
  const auto twenty = sampleBins(values, 20, 6, 80, true);
  EXPECT_EQ(twenty[0], 0) << "clamped";
  EXPECT_EQ(twenty[1], 6 + 46);
  EXPECT_EQ(spectrumColor(0), (std::array<std::uint8_t, 3>{81, 40, 137}));
  EXPECT_EQ(spectrumColor(1), (std::array<std::uint8_t, 3>{238, 135, 45}));
  // Position 5 lies far past the end colour: the channels are expected at their limits, not at the
  // colour of position 1.
  EXPECT_EQ(spectrumColor(5), (std::array<std::uint8_t, 3>{255, 255, 0}));
  std::vector<SpectrumStroke> strokes;
  // One coordinate that is NaN or infinite is enough to drop the whole stroke.
  pushStroke(strokes, 0, 0, NAN, 1, 2);
  pushStroke(strokes, 0, 0, 1, INFINITY, 2);
  EXPECT_TRUE(strokes.empty());
}

// Each test rebuilds the same geometry object, so the checks after a second build also show that
// shapes of the previous mode are gone.
struct GeometryCase : ::testing::Test {
  SpectrumGeometry geometry;
  std::vector<float> left = std::vector<float>(1024, 1.0f);
  std::vector<float> right = std::vector<float>(1024, 1.0f);
  void SetUp() override {
    geometry.width = 1920;
    geometry.height = 1080;
  }
};

// The mode is matched by this exact spelling: "separate" yields polygons instead of strokes, and
// an empty mode yields no polygons.
TEST_F(GeometryCase, OnlySeperateDrawsStrokes) {
  geometry.mode = "seperate";
  geometry.position = "left";
  geometry.build(left, right);
  ASSERT_EQ(geometry.strokes.size(), 40u);
  EXPECT_TRUE(geometry.polygons.empty());
  const double w = 2;
  EXPECT_DOUBLE_EQ(geometry.strokes[0].width, 15 * w);
  // The raise is 180 + 76.8 = 256.8, which puts the first stroke's y1 at 1080 - 256.8 - 40 =
  // 783.2.
  const double raise = 1080 / 6.0 + 2 * 1920 * 0.02;
  EXPECT_DOUBLE_EQ(geometry.strokes[0].y1, 1080 - raise - 20 * w);
  geometry.mode = "separate";
  geometry.build(left, right);
  EXPECT_TRUE(geometry.strokes.empty());
  EXPECT_FALSE(geometry.polygons.empty());
  geometry.mode = "";
  geometry.build(left, right);
  EXPECT_TRUE(geometry.polygons.empty());
}

TEST_F(GeometryCase, CombinedBarsLeaveTheirZeroSlotsOut) {
  geometry.mode = "bars";
  geometry.position = "";
  geometry.build(left, right);
  // 938 of 960 slots per side hold values; the outer 22 are 0 and need a non-zero neighbour.
  EXPECT_EQ(geometry.polygons.size(), 2u * 938 + 1);
  // Since y grows downwards, the largest y is the lowest point. Only the first corners entries of
  // points count, because a polygon may be a triangle.
  double lowest = 0;
  for (const auto& polygon : geometry.polygons) {
    for (int i = 0; i < polygon.corners; ++i) lowest = std::max(lowest, polygon.points[i][1]);
  }
  EXPECT_DOUBLE_EQ(lowest, 1080) << "on the bottom edge";
  geometry.position = "top";
  geometry.build(left, right);
  EXPECT_DOUBLE_EQ(geometry.polygons[100].points[1][1], 1080) << "top without a global text stays down";
  // The text flag is what makes "top" take effect: the base moves from 1080 up to 1080 - (180 +
  // 76.8) = 823.2.
  geometry.hasGlobalText = true;
  geometry.build(left, right);
  EXPECT_DOUBLE_EQ(geometry.polygons[100].points[1][1], 1080 - (1080 / 6.0 + 0.04 * 1920));
}

TEST_F(GeometryCase, CentreBarsAndTheRing) {
  geometry.mode = "bars";
  geometry.position = "center";
  geometry.build(left, right);
  EXPECT_EQ(geometry.polygons.size(), 2u * 938) << "zero bins beside zero bins have no area";
  const double length = 540;
  // The row is centred on x = 960, so it starts at 960 - 270 = 690; the first corner's y is 216 -
  // 4 = 212.
  EXPECT_DOUBLE_EQ(geometry.polygons[0].points[0][0], 960 - length / 2);
  EXPECT_DOUBLE_EQ(geometry.polygons[0].points[0][1], 1080 * 0.2 - 4);
  geometry.position = "round";
  geometry.build(left, right);
  // This has to be an ASSERT, because back() on an empty vector is undefined.
  ASSERT_EQ(geometry.polygons.size(), 400u);
  EXPECT_EQ(geometry.polygons.back().corners, 3) << "the last bar's neighbour is not a number: a triangle";
  std::fill(left.begin(), left.end(), 0.0f);
  std::fill(right.begin(), right.end(), 0.0f);
  geometry.build(left, right);
  EXPECT_TRUE(geometry.polygons.empty()) << "zero bars have no area";
}

class SpectrumLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::makeTestContext();
    ASSERT_TRUE(context_);
    gl_ = &context_->gl();
    spec_.encoder.width = 96;
    spec_.encoder.height = 60;
    ASSERT_TRUE(layer_.setUp({gl_, context_.get(), &spec_}, error_)) << error_;
    scene_.settings = &settings_;
    // Both channels view the same vector. Refilling it in place keeps the views valid; resizing it
    // could move its storage and leave them dangling.
    inputs_.analysis.spectrumLeft = spectrum_;
    inputs_.analysis.spectrumRight = spectrum_;
  }
  // Makes a new framebuffer for each call while layer_ lives on, so anything carried over from an
  // earlier draw comes from the layer itself.
  void drawOnBlack() {
    target_ = std::make_unique<Framebuffer>(gl_, 96, 60);
    target_->bind();
    gl_->glClearColor(0, 0, 0, 1);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    layer_.draw({gl_, &inputs_, &scene_, target_.get(), nullptr});
  }
  // Takes y from the top, whereas GL counts rows from the bottom: y = 52 reads row 7. It binds the
  // target again rather than relying on what drawing left bound.
  Pixel at(int x, int y) {
    target_->bind();
    return testing::readPixel(*gl_, x, 59 - y);
  }
  // Declared before layer_ and target_, so it is destroyed after them, while they may still need
  // the context to release their GL objects.
  std::unique_ptr<GlContext> context_;
  const GlFunctions* gl_ = nullptr;
  ExportSpec spec_;
  SpectrumLayer layer_;
  std::string error_;
  SettingsRecord settings_;
  SceneState scene_;
  FrameInputs inputs_;
  std::vector<float> spectrum_ = std::vector<float>(1024, 0.5f);  // 15 px bars
  std::unique_ptr<Framebuffer> target_;
};

TEST_F(SpectrumLayerTest, BarsStandOnTheBottomEdgeInTheirColour) {
  EXPECT_FALSE(layer_.drawsBackground(scene_));
  settings_.spectrumAnalyzerStyle = "bars";
  EXPECT_TRUE(layer_.drawsBackground(scene_));
  drawOnBlack();
  // Bars of 15 px cover y from 45 to 60, so y = 52 lies inside one and y = 40 above. Column 48 of
  // 96 is colour position 0.5.
  const Pixel bar = at(48, 52);
  const auto colour = spectrumColor(48.0 / 96);
  EXPECT_NEAR(bar[0], colour[0], 20);
  EXPECT_NEAR(bar[2], colour[2], 20);
  EXPECT_EQ(at(48, 40), (Pixel{0, 0, 0, 255})) << "above the bars";
  EXPECT_EQ(gl_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SpectrumLayerTest, BarsFarBeyondTheCanvasDrawWithoutFault) {
  // Their rows become integers only after clamping into the canvas (an unchecked conversion of
  // such a row is undefined behaviour).
  settings_.spectrumAnalyzerStyle = "bars";
  std::fill(spectrum_.begin(), spectrum_.end(), 1e30f);
  drawOnBlack();
  EXPECT_FALSE(layer_.geometry().polygons.empty());
  EXPECT_EQ(gl_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SpectrumLayerTest, ShortBarsAfterTallOnesDrawAsOnAFreshLayer) {
  // The band's storage stays as tall as the tallest bars; the rows past the short bars' band must
  // not show.
  settings_.spectrumAnalyzerStyle = "bars";
  const auto picture = [&] {
    std::vector<std::uint8_t> pixels(96 * 60 * 4);
    target_->bind();
    gl_->glReadPixels(0, 0, 96, 60, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  };
  std::fill(spectrum_.begin(), spectrum_.end(), 1.5f);
  drawOnBlack();
  std::fill(spectrum_.begin(), spectrum_.end(), 0.3f);
  drawOnBlack();
  const auto afterTall = picture();
  SpectrumLayer fresh;
  ASSERT_TRUE(fresh.setUp({gl_, context_.get(), &spec_}, error_)) << error_;
  // The same framebuffer is cleared and used again, so the two pictures can differ only through
  // the layer that drew them.
  target_->bind();
  gl_->glClearColor(0, 0, 0, 1);
  gl_->glClear(GL_COLOR_BUFFER_BIT);
  fresh.draw({gl_, &inputs_, &scene_, target_.get(), nullptr});
  EXPECT_EQ(afterTall, picture());
  // Without this check, two entirely black pictures would also pass the comparison.
  EXPECT_NE(at(48, 57), (Pixel{0, 0, 0, 255})) << "the short bars are drawn";
}

TEST_F(SpectrumLayerTest, SeperateChannelsDrawWhiteStrokes) {
  settings_.spectrumAnalyzerStyle = "seperate";
  settings_.trackInformationPosition = "";
  drawOnBlack();
  ASSERT_EQ(layer_.geometry().strokes.size(), 40u);
  const SpectrumStroke& stroke = layer_.geometry().strokes[10];
  // Stroke coordinates are canvas pixels with y downwards, as at() expects; halfway between the
  // two ends lies inside the stroke.
  const Pixel middle = at(int(stroke.x0), int((stroke.y0 + stroke.y1) / 2));
  EXPECT_EQ(middle, (Pixel{255, 255, 255, 255}));
}

}  // namespace
}  // namespace tessaro::audio_engine::video
