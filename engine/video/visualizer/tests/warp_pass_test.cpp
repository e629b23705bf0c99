/*
 * Checks the warp pass, which redraws the previous picture through a mesh of texture coordinates.
 * The fixture paints a known two-colour picture into the previous texture. A helper then points
 * all vertices at a single texture coordinate, so the whole target gets one colour and the centre
 * pixel tells what was sampled. On top of that, the tests vary decay, wrapping and the preset's
 * shader text.
 */
#include "engine/video/visualizer/passes/warp_pass.h"

#include <gtest/gtest.h>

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

class VisualizerWarpPass : public bc::testing::RendererHostFixture {
 protected:
  static constexpr int kSize = 32;
  VisualizerWarpPass() : RendererHostFixture(3, kSize) {}

  void SetUp() override {
    RendererHostFixture::SetUp();
    // An assertion that fails in the base SetUp returns from that function alone. Without this
    // check the code below would go on to use a context or host that may not exist.
    if (HasFatalFailure()) return;
    // The previous picture: red on the left half, blue on the right.
    std::vector<std::uint8_t> picture(kSize * kSize * 4, 255);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        auto* p = &picture[static_cast<std::size_t>((y * kSize + x) * 4)];
        // Columns 0 to 15 are red and 16 to 31 blue, so u = 0.25 falls well inside the red half
        // and away from filtering at the border.
        p[0] = x < kSize / 2 ? 200 : 0;
        p[1] = 0;
        p[2] = x < kSize / 2 ? 0 : 200;
      }
    }
    const auto& gl = context->gl();
    gl.glBindTexture(GL_TEXTURE_2D, renderer().prevTexture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    // The upload replaces level 0 only. The smaller levels are rebuilt from it, so that a filter
    // using them sees the same picture.
    gl.glGenerateMipmap(GL_TEXTURE_2D);
  }

  // Draws the warp pass with every texture coordinate at (u, v) and answers the centre pixel.
  std::array<int, 4> drawAt(double u, double v, const bc::ShaderInputs& inputs, bool blend = false) {
    const auto& gl = context->gl();
    // Colours have four floats per vertex, which gives the vertex count for which coordinates are
    // needed.
    const auto vertices = renderer().warpColor.size() / 4;
    std::vector<float> uvs;
    for (std::size_t i = 0; i < vertices; ++i) {
      uvs.push_back(static_cast<float>(u));
      uvs.push_back(static_cast<float>(v));
    }
    // Vertex alpha is 1, so with the blend function below the pass replaces what is in the target.
    const std::vector<float> colors(vertices * 4, 1.0f);
    host->beginDrawing();
    renderer().bindFramebufferAndViewport(renderer().targetFramebuffer, kSize, kSize);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    renderer().warp->draw(blend, renderer().prevTexture, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, inputs, uvs, colors);
    // The pass has to leave blending enabled for what is drawn after it.
    GLint blending = 0;
    gl.glGetIntegerv(GL_BLEND, &blending);
    EXPECT_EQ(blending, 1);
    std::uint8_t pixel[4] = {};
    gl.glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    host->endDrawing();
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The elements are ints, so a failed comparison prints numbers and not characters.
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
  }
};

TEST_F(VisualizerWarpPass, GridOfTheMesh) {
  const auto& warp = *renderer().warp;
  EXPECT_EQ(warp.positions().size(), 49u * 37u * 3u);
  // 48 x 36 cells with two triangles of three indices each make 10368.
  EXPECT_EQ(warp.indices().size(), 10368u);
  // The first vertex is the top left corner (-1, 1) and the last one lies at y = -1, so rows run
  // from top to bottom.
  EXPECT_EQ(warp.positions()[0], -1.0f);
  EXPECT_EQ(warp.positions()[1], 1.0f);
  EXPECT_EQ(warp.positions()[3 * (49 * 37 - 1) + 1], -1.0f);
  // A row has 49 vertices, so 49 lies directly below 0. The cell is cut along the diagonal from 49
  // to 1.
  const std::vector<std::uint16_t> firstCell = {0, 49, 1, 49, 50, 1};
  EXPECT_EQ(std::vector<std::uint16_t>(warp.indices().begin(), warp.indices().begin() + 6), firstCell);
  EXPECT_EQ(bc::WarpPass::uniformNames().size(), 62u);
}

TEST_F(VisualizerWarpPass, DefaultBodyFadesThePreviousPictureByDecay) {
  bc::ShaderInputs inputs;
  inputs.decay = 0.5;
  inputs.wrap = 1;
  const auto pixel = drawAt(0.25, 0.5, inputs);
  // The red half holds 200, and a decay of 0.5 halves it to 100. Alpha is not faded.
  EXPECT_NEAR(pixel[0], 100, 1);
  EXPECT_EQ(pixel[2], 0);
  EXPECT_EQ(pixel[3], 255);
}

TEST_F(VisualizerWarpPass, WrapDecidesTheMainSampler) {
  bc::ShaderInputs inputs;
  inputs.decay = 1;
  inputs.wrap = 1;
  EXPECT_NEAR(drawAt(1.25, 0.5, inputs)[0], 200, 1);  // repeats to 0.25: the red half
  // NaN has to count as wrapping. A condition such as wrap > 0 is false for NaN and would pick the
  // clamping sampler.
  inputs.wrap = 0.0 / 0.0;
  EXPECT_NEAR(drawAt(1.25, 0.5, inputs)[0], 200, 1);
  inputs.wrap = 0;
  const auto clamped = drawAt(1.25, 0.5, inputs);
  EXPECT_EQ(clamped[0], 0);  // the edge: the blue half
  EXPECT_NEAR(clamped[2], 200, 1);
}

TEST_F(VisualizerWarpPass, PresetShaderTextsAndUserSamplers) {
  auto& warp = *renderer().warp;
  // The factor 0.001 keeps both user samplers in use with hardly any effect on the colour. GL may
  // drop a sampler that is not used, and its location would then be -1.
  warp.setShaderText(
      "uniform sampler2D sampler_first; uniform sampler2D sampler_second;\n"
      "shader_body { ret = texture2D(sampler_main, uv).rgb * 0.0 + vec3(0.0, 1.0, 0.0) "
      "+ texture2D(sampler_first, uv).rgb * 0.001 + texture2D(sampler_second, uv).rgb * 0.001; }");
  ASSERT_EQ(warp.userSamplers().size(), 2u);
  // Names come in order of declaration and without the sampler_ prefix.
  EXPECT_EQ(warp.userSamplers()[0].name, "first");
  EXPECT_EQ(warp.userSamplers()[1].name, "second");
  EXPECT_GE(warp.userSamplers()[0].location, 0);
  EXPECT_GE(warp.userSamplers()[1].location, 0);
  bc::ShaderInputs inputs;
  inputs.wrap = 1;
  const auto pixel = drawAt(0.25, 0.5, inputs, true);
  EXPECT_EQ(pixel[1], 255);
  const auto program = warp.program();
  // An empty text returns to the default body: another program is linked and the user samplers of
  // the last preset are forgotten.
  warp.setShaderText("");
  EXPECT_NE(warp.program(), program);
  EXPECT_TRUE(warp.userSamplers().empty());
}

}  // namespace
