/*
 * Checks a renderer host against a real GL context: the sizes it derives, its render targets, how
 * it loads presets, its program cache and the GL state around drawing. The fixture gives each test
 * a new context and random state, and the test builds its hosts on both. Hosts are locals of the
 * test body, so they are destroyed before the context they refer to. Preset tests follow one path:
 * JSON text goes into loadPreset, then the current preset, the previous one and the queue of
 * pending shader texts are read back from the renderer.
 */
#include "engine/video/visualizer/renderer/renderer_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "engine/video/gl/context/gl_context.h"
#include "engine/video/presets/equations/program.h"
#include "engine/video/visualizer/preset/equation_runner.h"
#include "engine/video/visualizer/renderer/renderer.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

class VisualizerRendererHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    context = video::GlContext::create({}, error);
    // A fatal failure in SetUp skips the test body, so makeHost and the tests can dereference
    // context without checking it again.
    ASSERT_TRUE(context) << error;
  }
  std::unique_ptr<bc::RendererHost> makeHost(int width, int height, double pixelRatio = 1) {
    // The host gets the address of randomState, so all hosts made in one test advance the same
    // random sequence.
    return std::make_unique<bc::RendererHost>(*context, 0, width, height, &randomState, pixelRatio);
  }

  std::unique_ptr<video::GlContext> context;
  std::uint32_t randomState = 1;
};

TEST_F(VisualizerRendererHost, SizesAndAspects) {
  const auto landscape = makeHost(1280, 720);
  const auto& renderer = landscape->renderer();
  EXPECT_EQ(renderer.texsizeX, 1280);
  EXPECT_EQ(renderer.texsizeY, 720);
  // The longer side keeps 1 and the other gets short over long: 720 / 1280 = 0.5625. The portrait
  // host below swaps the two.
  EXPECT_EQ(renderer.aspectx, 1);
  EXPECT_EQ(renderer.aspecty, 0.5625);
  EXPECT_NEAR(renderer.invAspecty, 1.7778, 1e-4);
  // 48 by 36 cells need 49 by 37 vertices, each with two floats of texture coordinate and four of
  // colour.
  EXPECT_EQ(renderer.warpUVs.size(), 49u * 37u * 2u);
  EXPECT_EQ(renderer.warpColor.size(), 49u * 37u * 4u);
  EXPECT_EQ(renderer.fps, 30);
  EXPECT_EQ(renderer.preset->name, "blank");
  const auto portrait = makeHost(720, 1280);
  EXPECT_EQ(portrait->renderer().aspectx, 0.5625);
  EXPECT_EQ(portrait->renderer().aspecty, 1);
  // Texture sizes count device pixels: 64 x 32 at a pixel ratio of 2 gives 128 x 64.
  const auto dense = makeHost(64, 32, 2);
  EXPECT_EQ(dense->renderer().texsizeX, 128);
  EXPECT_EQ(dense->renderer().texsizeY, 64);
}

TEST_F(VisualizerRendererHost, RenderTargetsAreComplete) {
  const auto host = makeHost(64, 48);
  const auto& gl = context->gl();
  auto& renderer = host->renderer();
  for (const auto framebuffer : {renderer.prevFramebuffer, renderer.targetFramebuffer}) {
    // The status query reports on whatever framebuffer is bound, so each one has to be bound
    // first.
    host->bindFramebuffer(framebuffer);
    EXPECT_EQ(gl.glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  }
  // A pass reads the previous picture while writing the target, and GL leaves sampling the texture
  // being drawn to undefined.
  EXPECT_NE(renderer.prevTexture, renderer.targetTexture);
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(VisualizerRendererHost, PresetsAreParsedOnceAndNamedPerLoad) {
  const auto host = makeHost(64, 48);
  auto& renderer = host->renderer();
  // In the raw string \n and \t are still JSON escapes; parsing turns them into the white space
  // that the loader must trim from both shader texts.
  const std::string text = R"({"frame_eqs_str": "a.zoom = 1.1;", "warp": "  shader_body { sampler_blur3; }\n",)"
                           R"( "comp": "\t sampler_blur2 \r\n"})";
  std::string error;
  ASSERT_TRUE(host->loadPreset(text, 0, error, "first"));
  const auto first = renderer.preset;
  ASSERT_TRUE(host->loadPreset(text, 2, error, "second"));
  const auto second = renderer.preset;
  EXPECT_EQ(first->name, "first");
  EXPECT_EQ(second->name, "second");
  EXPECT_NE(first, second);
  EXPECT_EQ(first->frameProgram, second->frameProgram);  // the compiled programs are shared
  EXPECT_EQ(renderer.prevPreset, first);
  EXPECT_EQ(renderer.runner->runContext.presetName, "second");
  // Each load appends one entry, so index 1 holds the texts of the second load.
  ASSERT_EQ(renderer.pendingShaders.size(), 2u);
  EXPECT_EQ(renderer.pendingShaders[1].warp, "shader_body { sampler_blur3; }");
  EXPECT_EQ(renderer.pendingShaders[1].comp, "sampler_blur2");
  // The highest blur level named in either text counts: warp uses 3 and comp uses 2, so the result
  // is 3.
  EXPECT_EQ(renderer.numBlurPasses, 3);
  EXPECT_TRUE(renderer.blending);
  EXPECT_EQ(renderer.blendDuration, 2);
  // Neither text sets wave_mode, so 0 is carried over. A missing name reads as NaN, which keeps it
  // distinct from a stored 0.
  EXPECT_EQ(bc::findBaseValue(second->baseVals, "old_wave_mode"), 0);
  EXPECT_TRUE(std::isnan(bc::findBaseValue(first->baseVals, "foo")));

  EXPECT_FALSE(host->loadPreset("{", 0, error, "broken"));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(renderer.preset, second);  // untouched

  // A text of white space alone trims to empty. The blur count is worked out anew for each preset
  // and drops from 3 to 1.
  ASSERT_TRUE(host->loadPreset(R"({"warp": " \n\t ", "comp": "sampler_blur1"})", 0, error, "plain"));
  EXPECT_EQ(renderer.pendingShaders.back().warp, "");
  EXPECT_EQ(renderer.numBlurPasses, 1);
}

TEST_F(VisualizerRendererHost, OldWaveModeIsThePreviousPresetsWaveMode) {
  const auto host = makeHost(32, 32);
  auto& renderer = host->renderer();
  // This preset is built without the parser, so its base values contain no wave_mode and the next
  // preset inherits NaN. The load after that inherits the 5.
  auto withoutWaveMode = std::make_shared<bc::Preset>();
  std::string error;
  withoutWaveMode->initProgram = bc::compileProgram("", withoutWaveMode->variables, error);
  withoutWaveMode->frameProgram = bc::compileProgram("", withoutWaveMode->variables, error);
  renderer.loadPreset(withoutWaveMode, 0);
  ASSERT_TRUE(host->loadPreset(R"({"baseVals": {"wave_mode": 5}})", 0, error, "next"));
  EXPECT_TRUE(std::isnan(bc::findBaseValue(renderer.preset->baseVals, "old_wave_mode")));
  ASSERT_TRUE(host->loadPreset(R"({"baseVals": {"wave_mode": 2}})", 0, error, "after"));
  EXPECT_EQ(bc::findBaseValue(renderer.preset->baseVals, "old_wave_mode"), 5);
}

TEST_F(VisualizerRendererHost, ProgramCacheAndUniforms) {
  const auto host = makeHost(32, 32);
  const std::string vertex = "#version 300 es\nin vec2 p; void main() { gl_Position = vec4(p, 0, 1); }\n";
  const std::string fragment = std::string("#version 300 es\nprecision ") + host->fragmentPrecision() +
                               " float;\nuniform float u; out vec4 c; void main() { c = vec4(u); }\n";
  const auto program = host->cachedProgram(vertex, fragment);
  EXPECT_NE(program, 0u);
  EXPECT_EQ(host->cachedProgram(vertex, fragment), program);
  // The cache goes by the exact text: one trailing space is enough to get another program.
  EXPECT_NE(host->cachedProgram(vertex, fragment + " "), program);
  const auto& gl = context->gl();
  gl.glUseProgram(program);
  host->uniform1f(gl.glGetUniformLocation(program, "u"), 0.1);
  // GL ignores location -1 without raising an error, so callers may set uniforms that a program
  // lacks.
  host->uniform1f(-1, 0.5);
  host->uniform4fv(-1, {1, 2, 3, 4});
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_STREQ(host->fragmentPrecision(), "highp");
}

TEST_F(VisualizerRendererHost, DrawingStateIsRestored) {
  const auto host = makeHost(32, 32);
  const auto& gl = context->gl();
  const auto enabled = [&](GLenum capability) {
    GLint value = 0;
    gl.glGetIntegerv(capability, &value);
    return value != 0;
  };
  // Dithering is off before, on while drawing and off again after, so the earlier value is
  // remembered. Blending is switched on in between and must not leak out.
  gl.glDisable(GL_DITHER);
  host->beginDrawing();
  EXPECT_TRUE(enabled(GL_DITHER));
  gl.glEnable(GL_BLEND);
  host->endDrawing();
  EXPECT_FALSE(enabled(GL_DITHER));
  EXPECT_FALSE(enabled(GL_BLEND));
  // The opposite start shows that endDrawing restores the old value and does not simply disable
  // dithering.
  gl.glEnable(GL_DITHER);
  host->beginDrawing();
  host->endDrawing();
  EXPECT_TRUE(enabled(GL_DITHER));
}

}  // namespace
