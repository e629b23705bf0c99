// Per-pixel equations over the 49 x 37 warp mesh: the renderer's interpreter (on its equations
// pool) against the JavaScript engine running the same text as a compiled function over the same
// mesh, measured in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/common/ratio_reporter.h"
#include "engine/video/gl/context/gl_context.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "testing/paths/test_folders.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

const char* const kText =
    "a.zoom = a.zoom + 0.04*Math.sin(a.rad*10 + a.time); a.rot = a.rot + 0.02*Math.cos(a.ang*3); "
    "a.dx = 0.01*Math.sin(a.y*6); a.dy = 0.01*Math.cos(a.x*6);";

void BM_InterpreterMesh(benchmark::State& state) {
  std::string error;
  const auto context = video::GlContext::create({}, error);
  if (!context) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::uint32_t seed = 1;
  bc::RendererHost host(*context, 0, 64, 64, &seed, 1);
  const std::string preset = std::string(R"({"pixel_eqs_str": ")") + kText + R"("})";
  if (!host.loadPreset(preset, 0, error, "bench")) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto& renderer = host.renderer();
  renderer.time = 3.2;
  for (auto _ : state) {
    renderer.runner->runContext.beginFrame();
    renderer.runPixelEquations(*renderer.runner, renderer.runner->frame, false);
    benchmark::DoNotOptimize(renderer.warpUVs.data());
  }
}
BENCHMARK(BM_InterpreterMesh)->UseRealTime()->MinTime(0.3)->Repetitions(5);

// One run of node per repetition; the iteration time is the median mesh that node reports.
void BM_NodeMesh(benchmark::State& state) {
  const auto script = test_folders::source() / "bench/engine-video-visualizer/pixel_equations.js";
  const std::string command = "node " + script.string() + " \"" + kText + "\" 300";
  double nanoseconds = 0;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 64> line{};
    if (fgets(line.data(), static_cast<int>(line.size()), pipe)) nanoseconds = std::atof(line.data());
    pclose(pipe);
  }
  if (!(nanoseconds > 0)) {
    state.SkipWithError("node did not report a time");
    return;
  }
  for (auto _ : state) state.SetIterationTime(nanoseconds * 1e-9);
}
BENCHMARK(BM_NodeMesh)->UseManualTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return runWithRatios(argc, argv, {{"BM_InterpreterMesh", "BM_NodeMesh"}});
}
