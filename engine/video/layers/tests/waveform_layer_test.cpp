/*
 * Checks the waveform line from its numbers to its pixels. The first tests feed samples through
 * the smoothing history into points and then into a flat polyline, without GL. The last one draws
 * the layer on grey three times, with silence, with enormous samples and with none, and looks at
 * pixels or at the GL error state.
 */
#include "engine/video/layers/overlay/waveform_layer.h"

#include <gtest/gtest.h>

#include <numeric>

#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

using Pixel = std::array<int, 4>;

// The limit 0.2 / 0.7 = 0.2857 is where a step of the form 0.3 x previous + sample settles; after
// 60 frames from zero the rest is far below 1e-6.
TEST(WaveformLine, SmoothsWithThePreviousFrameAndConvergesToAConstantOverPointSeven) {
  std::array<float, kWaveformHistory> history{};
  std::vector<WaveformPoint> left;
  std::vector<WaveformPoint> right;
  const std::vector<float> samples(100, 0.2f);
  for (int frame = 0; frame < 60; ++frame) waveformPoints(history, samples, samples, 200, 100, left, right);
  EXPECT_NEAR(history[0], 0.2 / 0.7, 1e-6);
  EXPECT_NEAR(history[150], 0.2 / 0.7, 1e-6) << "right samples follow the left ones";
  ASSERT_EQ(left.size(), 100u);
  EXPECT_DOUBLE_EQ(left[50][0], 50.0 / 100 * 100);
  // The 100 left samples fill entries 0 to 99, so the right channel starts at entry 100. Its first
  // point is at x = 100, the middle of the width, and y = 0.2857 x 50 + 50 = 64.29.
  EXPECT_NEAR(right[0][1], history[100] * 50 + 50, 1e-4);
  EXPECT_DOUBLE_EQ(right[0][0], 100);

  std::array<float, kWaveformHistory> fresh{};
  const std::vector<float> longBlock(5000, 0.0f);
  // The output vectors still hold points from the earlier calls, so an empty right also shows that
  // old points are removed.
  waveformPoints(fresh, longBlock, std::vector<float>(10, 0.0f), 200, 100, left, right);
  EXPECT_EQ(left.size(), kWaveformHistory) << "only the first 4096 left samples";
  EXPECT_TRUE(right.empty()) << "right samples past the history are not numbers";
}

TEST(WaveformLine, PolylinesDoubleTheirFirstPointAndNeedTwoDistinctOnes) {
  std::vector<float> line;
  toPolyline({{1, 2}, {1, 2}, {1, 2}}, line);
  EXPECT_TRUE(line.empty());
  // The repeated point collapses to one and the first point is then doubled, giving three pairs
  // from two distinct points.
  toPolyline({{1, 2}, {1, 2}, {3, 4}}, line);
  EXPECT_EQ(line, (std::vector<float>{1, 2, 1, 2, 3, 4}));
  const auto weights = gaussianWeights();
  // The centre weight counts once and the other eleven twice, 23 taps in all. A sum of 1 keeps the
  // blur from changing overall brightness.
  float sum = weights[0];
  for (int i = 1; i < 12; ++i) sum += 2 * weights[i];
  EXPECT_NEAR(sum, 1.0f, 1e-6);
  EXPECT_GT(weights[0], weights[1]);
}

TEST(WaveformLayerDrawing, SilenceDrawsAMiddleLineWithItsShadow) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  const GlFunctions& gl = context->gl();
  ExportSpec spec;
  spec.encoder.width = 192;
  spec.encoder.height = 108;
  WaveformLayer layer;
  std::string error;
  ASSERT_TRUE(layer.setUp({&gl, context.get(), &spec}, error)) << error;
  SettingsRecord settings;
  SceneState scene;
  scene.settings = &settings;
  EXPECT_FALSE(layer.drawsBackground(scene));
  settings.showWavLine = true;
  EXPECT_TRUE(layer.drawsBackground(scene));
  FrameInputs inputs;
  const std::vector<float> silence(512, 0.0f);
  inputs.analysis.samplesLeft = silence;
  inputs.analysis.samplesRight = silence;
  Framebuffer target(&gl, 192, 108);
  target.bind();
  gl.glClearColor(0.5f, 0.5f, 0.5f, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  layer.draw({&gl, &inputs, &scene, &target, nullptr});
  target.bind();
  auto at = [&](int x, int y) { return testing::readPixel(gl, x, 107 - y); };
  // A 0.4 px line (2 x 192 / 960) along y = 54: its rows take part of the white.
  const Pixel line = std::max(at(50, 53), at(50, 54));
  EXPECT_GT(line[0], 128) << "the line lightens its row";
  EXPECT_LT(at(150, 50)[0], 128) << "the shadow darkens rows beside the line";
  EXPECT_EQ(at(50, 20), (Pixel{128, 128, 128, 255})) << "far from the line nothing changes";
  // Reading the error also resets it, so the next check concerns the second draw.
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Samples far beyond any canvas draw nothing and break nothing.
  const std::vector<float> huge(512, 1e30f);
  inputs.analysis.samplesLeft = huge;
  inputs.analysis.samplesRight = huge;
  target.bind();
  gl.glClear(GL_COLOR_BUFFER_BIT);
  layer.draw({&gl, &inputs, &scene, &target, nullptr});
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // No samples: nothing to draw.
  FrameInputs empty;
  target.bind();
  // The clear colour is context state, so it is set again before an exact pixel comparison.
  gl.glClearColor(0.5f, 0.5f, 0.5f, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  layer.draw({&gl, &empty, &scene, &target, nullptr});
  target.bind();
  EXPECT_EQ(at(50, 54), (Pixel{128, 128, 128, 255}));
}

}  // namespace
}  // namespace tessaro::audio_engine::video
