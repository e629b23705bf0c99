/*
 * Checks the points and colours a custom waveform computes from audio samples, spectrum and point
 * equations, and the line it draws from them. Each test loads a one-wave preset with a new
 * equation runner, fills the sample buffers if it needs a signal, and calls prepare, which leaves
 * the raw points in the waveform and returns the draw data. Drawing is a separate step that takes
 * that data. The wave object belongs to the renderer and is reused between loads in a test.
 */
#include "engine/video/visualizer/waves/custom_waveform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/presets/preset_loader.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/tests/renderer_host_fixture.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

class VisualizerCustomWave : public bc::testing::RendererHostFixture {
 protected:
  VisualizerCustomWave() : RendererHostFixture(10) {}

  void SetUp() override {
    RendererHostFixture::SetUp();
    // An ASSERT that fails in the base class returns only from the base SetUp, so this has to stop
    // the rest itself.
    if (HasFatalFailure()) return;
    // Signed samples where 0 is silence; tests set single entries or fill a pattern.
    left.assign(512, 0);
    right.assign(512, 0);
  }
  void load(const std::string& baseVals, const std::string& texts = "") {
    std::string error;
    preset = bc::parsePreset(R"({"waves": [{"baseVals": {"enabled": 1, )" + baseVals + "}" + texts + "}]}", error);
    ASSERT_TRUE(preset) << error;
    runner = std::make_unique<bc::EquationRunner>(preset, bc::Object(), bc::EquationSizes{}, &state);
  }
  // Always prepares the first wave of the loaded preset at full alpha, so load must come first.
  // Passing the waveform in lets a test compare one of its own with the renderer's.
  bc::WaveDrawData prepare(bc::CustomWaveform& wave) {
    bc::WaveDrawData data;
    const bc::WaveAudio audio{left, right, &host->audio()};
    wave.prepareDraw(1, audio, bc::Object(), *runner, &preset->waves[0], data);
    return data;
  }
  bc::CustomWaveform& wave() { return *host->renderer().waves[0]; }

  std::shared_ptr<bc::Preset> preset;
  std::unique_ptr<bc::EquationRunner> runner;
  std::vector<std::int8_t> left, right;
};

TEST_F(VisualizerCustomWave, PointCounts) {
  load(R"("samples": 600)");
  // 600 samples are cut to 512, and smoothing a line puts one point between each two neighbours:
  // 512 + 511 = 1023.
  EXPECT_EQ(prepare(wave()).pointCount, 2 * 512 - 1);
  load(R"("samples": 100, "sep": 10)");
  prepare(wave());
  // This is the count before smoothing: 100 samples less the separation of 10.
  EXPECT_EQ(wave().pointCount(), 90);
  load(R"("samples": 1, "usedots": 0)");
  EXPECT_FALSE(prepare(wave()).drawn);
  // One point cannot make a line but can be a dot. Its position along the wave is 0 divided by 0,
  // so a.sample is NaN, which the equation copies into q9 to make it visible here.
  load(R"("samples": 1, "usedots": 1)", R"(, "point_eqs_str": "a.q9 = a.sample;")");
  const auto dots = prepare(wave());
  ASSERT_TRUE(dots.drawn);
  EXPECT_TRUE(dots.usedots);
  EXPECT_EQ(dots.pointCount, 1);
  EXPECT_TRUE(std::isnan(wave().variables().get(preset->variables.slotOf("q9"))));
  bc::WaveDrawData none;
  const bc::WaveAudio audio{left, right, &host->audio()};
  wave().prepareDraw(1, audio, bc::Object(), *runner, nullptr, none);
  EXPECT_FALSE(none.drawn);
}

TEST_F(VisualizerCustomWave, SampleWindowAndSeparation) {
  // 256 of 512 samples are read from the middle, so the left window starts at (512 - 256) / 2 =
  // 128, and the right one starts 20 later. The separation also shortens the wave to 256 - 20 =
  // 236 points.
  left[128] = 100;
  right[148] = -50;
  // Dots are not smoothed, so position 0 is the first sample itself. The results are 2 x 0.4 = 0.8
  // for x and, as y is flipped, -2 x -0.2 = 0.4.
  load(R"("samples": 256, "sep": 20, "smoothing": 0, "scaling": 1, "usedots": 1)");
  ASSERT_TRUE(prepare(wave()).drawn);
  EXPECT_EQ(wave().pointCount(), 236);
  // Point 0 reads left sample 128 and right sample 148, scaled by 0.004 (wave_scale 1, mix 0).
  EXPECT_FLOAT_EQ(wave().positions()[0], static_cast<float>(2 * (100 * 0.004f)));
  EXPECT_FLOAT_EQ(wave().positions()[1], static_cast<float>(-2 * (-50 * 0.004f)));
}

TEST_F(VisualizerCustomWave, SpectrumSource) {
  // The time samples get a pattern unlike the spectrum, so reading the wrong source would show in
  // the positions.
  for (int i = 0; i < 512; ++i) left[static_cast<std::size_t>(i)] = static_cast<std::int8_t>((i * 13) % 200 - 100);
  std::vector<std::uint8_t> bytes(1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(128 + (i * 29) % 120 - 60);
  host->audio().update(bytes, bytes, bytes);
  load(R"("samples": 512, "spectrum": 1, "smoothing": 0, "usedots": 1)");
  ASSERT_TRUE(prepare(wave()).drawn);
  // Step 1 over the left spectrum; x = L[j] + 0.5 before the equations, at 0.15 per spectrum unit.
  const auto& spectrum = host->audio().spectrumL();
  for (const std::size_t j : {std::size_t{0}, std::size_t{7}, std::size_t{300}, std::size_t{511}}) {
    // Positions hold three floats per point, so point j starts at 3 * j. The 0.5 added to x falls
    // away when x is mapped to clip space, as 2 * (v + 0.5) - 1 = 2 * v.
    EXPECT_FLOAT_EQ(wave().positions()[3 * j], static_cast<float>(2 * static_cast<float>(spectrum[j] * 0.15))) << j;
  }
}

TEST_F(VisualizerCustomWave, ParallelPointsMatchSequentialOnes) {
  for (int i = 0; i < 512; ++i) left[static_cast<std::size_t>(i)] = static_cast<std::int8_t>((i * 7) % 200 - 100);
  load(R"("samples": 512, "usedots": 1)",
       R"(, "point_eqs_str": "a.x = a.x + Math.sin(a.sample * 6.28) * 0.1; a.r = a.sample; a.y = a.value1 * 2;")");
  prepare(wave());
  ASSERT_EQ(wave().parallelSafe().size(), 1u);
  EXPECT_TRUE(wave().parallelSafe().begin()->second);
  // Copies, taken so that they can be compared with the results of the second waveform below.
  const auto parallel = wave().positions();
  const auto parallelColors = wave().colors();
  // A pool made with 0 runs the points one after another. The comparison is exact, so splitting
  // the work must not change a single bit.
  bc::EquationsPool serial(0);
  bc::CustomWaveform sequential(0, *host, host->renderer().sizes(), serial);
  prepare(sequential);
  EXPECT_EQ(sequential.positions(), parallel);
  EXPECT_EQ(sequential.colors(), parallelColors);

  // rand draws from the shared random state, so its results depend on the order of the points and
  // the program must not be split. Multiplying by 0 leaves x alone, but the draws still move the
  // state on.
  load(R"("samples": 512, "usedots": 1)", R"(, "point_eqs_str": "a.x = a.x + rand(2) * 0;")");
  const auto before = state;
  prepare(wave());
  EXPECT_FALSE(wave().parallelSafe().at(preset->waves[0].pointProgram));
  EXPECT_NE(state, before);
}

TEST_F(VisualizerCustomWave, DrawsThickLineFourTimes) {
  // x runs from 0 to 1 across the picture and y stays at 0.5, so the line crosses the middle
  // column.
  load(R"("samples": 64, "thick": 1, "r": 1, "g": 1, "b": 1, "a": 1)",
       R"(, "point_eqs_str": "a.x = a.sample; a.y = 0.5;")");
  const auto data = prepare(wave());
  ASSERT_TRUE(data.drawn);
  EXPECT_TRUE(data.thick);
  EXPECT_FALSE(data.usedots);
  const auto& gl = context->gl();
  auto& renderer = host->renderer();
  host->beginDrawing();
  renderer.bindFramebufferAndViewport(renderer.targetFramebuffer, 32, 32);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  gl.glEnable(GL_BLEND);
  wave().draw(data);
  std::vector<std::uint8_t> pixels(32 * 32 * 4);
  gl.glReadPixels(0, 0, 32, 32, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  host->endDrawing();
  // A flat line through the middle, thick enough to cover two rows.
  int lit = 0;
  // Counts bright rows in column 16 by their red byte. A line one pixel wide would light a single
  // row, so two or more show that shifted copies were drawn.
  for (int y = 0; y < 32; ++y) lit += pixels[static_cast<std::size_t>((y * 32 + 16) * 4)] > 200 ? 1 : 0;
  EXPECT_GE(lit, 2);
  EXPECT_LE(lit, 3);
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
