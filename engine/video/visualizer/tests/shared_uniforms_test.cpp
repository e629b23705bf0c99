/*
 * Checks how values from a preset's equations reach the uniforms of a shader. The first tests stay
 * on the CPU: an equation runner supplies the frame values, and the collected inputs are compared
 * with them. The GL test sets shared and blur uniforms on a program made from the warp template,
 * draws one triangle and reads a pixel back. Its shader folds many uniforms into three colour
 * channels, so one pixel covers them together.
 */
#include "engine/video/visualizer/shaders/shared_uniforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/math/js_number_conversions.h"
#include "engine/video/gl/context/gl_context.h"
#include "engine/video/presets/next_random.h"
#include "engine/video/visualizer/preset/equation_runner.h"
#include "engine/video/presets/preset_loader.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/pass_templates.h"
#include "engine/video/visualizer/shaders/shader_text.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

std::unique_ptr<bc::EquationRunner> runnerOf(const std::string& json, std::uint32_t& state) {
  std::string error;
  std::shared_ptr<bc::Preset> preset = bc::parsePreset(json, error);
  // ASSERT_TRUE returns without a value and cannot be used in a function that returns one, so a
  // parse error is only recorded here.
  EXPECT_TRUE(preset) << error;
  // The runner receives the address of the caller's state, which therefore has to outlive it.
  return std::make_unique<bc::EquationRunner>(preset, bc::Object(), bc::EquationSizes(), &state);
}

TEST(VisualizerSharedUniforms, CollectedInputs) {
  // The equations have already run once when the runner is built, as the test reads the frame
  // values without another step.
  std::uint32_t state = 3;
  auto runner = runnerOf(R"({"frame_eqs_str": "a.q1 = 0/0; a.q2 = -0; a.q3 = 1e39; a.q32 = 7; a.decay = 0.5;)"
                         R"( a.gammaadj = 3; a.fshader = 1;"})",
                         state);
  const auto inputs = bc::collectShaderInputs(*runner, runner->frame, runner->qAfterFrame);
  // Neither NaN nor a negative zero gets through, but 1e39 does: the inputs hold doubles, and the
  // value is beyond the float range.
  EXPECT_EQ(inputs.q[0], 0.0);
  EXPECT_FALSE(std::signbit(inputs.q[1]));
  EXPECT_EQ(inputs.q[2], 1e39);
  EXPECT_EQ(inputs.q[31], 7);
  EXPECT_EQ(inputs.decay, 0.5);
  // The preset does not set wrap or echo_zoom, so these are defaults.
  EXPECT_EQ(inputs.wrap, 1);
  EXPECT_EQ(inputs.rand_preset, runner->randPreset);
  // Collecting leaves the per-frame random vector at zero.
  EXPECT_EQ(inputs.rand_frame, (std::array<float, 4>{}));
  const auto comp = bc::collectCompValues(*runner, runner->frame);
  EXPECT_EQ(comp.gammaadj, 3);
  EXPECT_EQ(comp.fshader, 1);
  EXPECT_EQ(comp.echo_zoom, 2);
  EXPECT_EQ(comp.hueSeeds, runner->hueSeeds);
}

TEST(VisualizerSharedUniforms, RandomVectorsAreConsecutiveDraws) {
  std::uint32_t state = 99;
  std::uint32_t reference = 99;
  const auto first = bc::randomVec4(state);
  const auto second = bc::randomVec4(state);
  // Each component takes one draw, rounded to float, so two vectors take eight. Equal states at
  // the end show that no further draw was made.
  for (const auto value : first) EXPECT_EQ(value, tessaro::audio_engine::jsmath::fround(bc::nextRandom(reference)));
  for (const auto value : second) EXPECT_EQ(value, tessaro::audio_engine::jsmath::fround(bc::nextRandom(reference)));
  EXPECT_EQ(state, reference);
}

TEST(VisualizerSharedUniforms, UniformsReachTheWarpProgram) {
  std::string error;
  const auto context = video::GlContext::create({}, error);
  ASSERT_TRUE(context) << error;
  std::uint32_t state = 1;
  bc::RendererHost host(*context, 0, 32, 32, &state, 1);
  auto& renderer = host.renderer();
  const auto& gl = context->gl();
  // The vertex number alone gives p = (0,0), (2,0) and (0,2), hence the corners (-1,-1), (3,-1)
  // and (-1,3). That triangle covers the whole viewport and needs no vertex buffer.
  const std::string vertex =
      "#version 300 es\nout vec2 uv;\nout vec2 uv_orig;\nout vec4 vColor;\nvoid main() {\n"
      "vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
      "uv = p; uv_orig = p; vColor = vec4(1.0); gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n}\n";
  // Red is 1 * 1, green is 0.5 + 0.5 - 0.5, or about 128 of 255, and blue multiplies factors that
  // are each 1. GL starts uniforms at 0, so a cosine or scale that is never set turns its channel
  // dark.
  const std::string body =
      "ret = vec3(roam_cos.x * slow_roam_cos.w, slow_roam_sin.y + roam_sin.w - 0.5, "
      "(q3 > 3.0e38 ? 1.0 : 0.0) * (scale2 - bias3) * aspect.w * texsize.x / 32.0 * texsize_noise_lq_lite.x / 32.0);";
  const auto program = host.cachedProgram(vertex, bc::fillTemplate(bc::warpFragmentTemplate(), "highp", "", body));
  // Some listed names, such as resolution, are not used by the body. GL may answer -1 for them,
  // and setting them then does nothing.
  const std::vector<std::string> names = {
      "decay",    "resolution", "aspect",        "texsize",  "texsize_noise_lq_lite",
      "time",     "_qa",        "slow_roam_cos", "roam_cos", "slow_roam_sin",
      "roam_sin", "scale2",     "bias3",         "blur1_min"};
  bc::UniformLocations locations;
  host.beginDrawing();
  bc::loadUniformLocations(locations, host, program, names);
  EXPECT_EQ(locations["_qb"], -1);  // not listed
  bc::ShaderInputs inputs;
  inputs.q[2] = 1e39;
  // Uniform calls act on the program in use, so it must be selected before the setters run.
  gl.glUseProgram(program);
  bc::setSharedUniforms(host, locations, renderer.sizes(), inputs);
  bc::setBlurRangeUniforms(host, locations, {0, 0, 0}, {1, 1, 1});
  renderer.bindFramebufferAndViewport(renderer.targetFramebuffer, 32, 32);
  gl.glDrawArrays(GL_TRIANGLES, 0, 3);
  std::uint8_t pixel[4] = {};
  // Pixels come from the bound framebuffer, so they are read before endDrawing.
  gl.glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  host.endDrawing();
  EXPECT_EQ(pixel[0], 255);       // both cosines are 1 at time 0
  EXPECT_NEAR(pixel[1], 128, 1);  // sines are 0.5
  EXPECT_EQ(pixel[2], 255);       // 1e39 became infinity; scale 1, bias 0, square aspect and sizes
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
