// One 1080p visualizer frame on the GL context (preparation and drawing, finished) against the floor
// of its own pass count: the same number of plain full-screen copies on the same context.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine/video/gl/drawing/drawing_buffer.h"
#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/gl/context/gl_context.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

// Both benchmarks draw into targets of this size, so the frame and its floor cover the same number
// of pixels per pass.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Warp, two blur levels of two passes each, composite.
constexpr int kFullScreenPasses = 6;

// The two halves are joined into one JSON text. Keep the preset and kFullScreenPasses in step: the
// floor is fair only while the frame draws as many passes as the copies do.
const char* const kPreset =
    R"({"pixel_eqs_str": "a.zoom = a.zoom + 0.02*Math.sin(a.rad*8);", "frame_eqs_str": "a.rot = 0.01;",)"
    R"( "baseVals": {"wave_mode": 2, "ob_a": 0.5, "b1n": 0, "b1x": 1},)"
    R"( "warp": "shader_body { ret = texture(sampler_main, uv).rgb * 0.97 + texture(sampler_blur2, uv).rgb * 0.02; }"})";

// On failure this marks the benchmark as skipped and returns null, so a caller has to return
// before it uses the context.
std::unique_ptr<video::GlContext> makeContext(benchmark::State& state) {
  std::string error;
  auto context = video::GlContext::create({}, error);
  if (!context) state.SkipWithError(error.c_str());
  return context;
}

void BM_Frame1080p(benchmark::State& state) {
  const auto context = makeContext(state);
  if (!context) return;
  // The host is given the address of the seed, so the seed is declared first and outlives it; the
  // context and the target outlive the host in the same way.
  std::uint32_t seed = 1;
  video::DrawingBuffer target(&context->gl(), kWidth, kHeight);
  bc::RendererHost host(*context, target.framebuffer(), kWidth, kHeight, &seed, 1);
  std::string error;
  if (!host.loadPreset(kPreset, 0, error, "bench")) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<std::uint8_t> bytes(1024);
  // A fixed pattern around the midpoint 128, from 83 to 172: i = 0 gives 83, i = 1 gives 120, i =
  // 3 gives 128 + 21 - 45 = 104.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(128 + (i * 37) % 90 - 45);
  bc::PreparedFrame frame;
  for (auto _ : state) {
    host.prepareFrame(bytes, bytes, bytes, 1.0 / 30, frame);
    host.drawFrame(frame, 0);
    // Waits until the GL has carried out the frame; without it the loop could time little more
    // than the queueing of commands.
    context->gl().glFinish();
  }
}
BENCHMARK(BM_Frame1080p)->UseRealTime()->MinTime(1.0)->Repetitions(3);

// A copy is a full-screen triangle sampling the other picture, as each pass of the frame draws.
void BM_FullScreenCopies(benchmark::State& state) {
  const auto context = makeContext(state);
  if (!context) return;
  const auto& gl = context->gl();
  std::uint32_t seed = 1;
  bc::RendererHost host(*context, 0, 16, 16, &seed, 1);
  // Vertices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so positions (-1,-1), (3,-1) and (-1,3):
  // one triangle that covers the whole target, with uv from 0 to 1 across it.
  const GLuint program = host.cachedProgram(
      "#version 300 es\nout vec2 uv;\nvoid main() {\n"
      "vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
      "uv = p; gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n}\n",
      "#version 300 es\nprecision highp float;\nuniform sampler2D source;\nin vec2 uv;\nout vec4 color;\n"
      "void main() { color = texture(source, uv); }\n");
  video::Framebuffer a(&gl, kWidth, kHeight);
  video::Framebuffer b(&gl, kWidth, kHeight);
  host.beginDrawing();
  gl.glUseProgram(program);
  gl.glActiveTexture(GL_TEXTURE0);
  for (auto _ : state) {
    for (int pass = 0; pass < kFullScreenPasses; ++pass) {
      // The two pictures swap roles on each pass, since a texture must not be sampled while it is
      // being drawn into.
      const auto& from = pass % 2 == 0 ? a : b;
      const auto& to = pass % 2 == 0 ? b : a;
      to.bind();
      gl.glBindTexture(GL_TEXTURE_2D, from.texture());
      gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    gl.glFinish();
  }
  host.endDrawing();
}
BENCHMARK(BM_FullScreenCopies)->UseRealTime()->MinTime(1.0)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  return runWithRatios(argc, argv, {{"BM_Frame1080p", "BM_FullScreenCopies"}});
}
