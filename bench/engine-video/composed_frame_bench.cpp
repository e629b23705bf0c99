// One composed 1080p frame (video background, particles, spectrum, waveform, an overlay element, a
// crossfade, the vignette and a fade, both scenes of the transition drawn, the current one straight
// into the output as the export draws it) against its floor on
// the same context: one full-screen textured copy per drawn layer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>

#include "bench/common/ratio_reporter.h"
#include "engine/video/elements/tests/element_shaders.h"
#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/gl/tests/test_context.h"
#include "engine/video/gl/tests/video_fixture.h"
#include "engine/video/layers/compositor/drawing_utilities.h"
#include "engine/video/layers/scenes/native_background.h"
#include "engine/video/layers/compositor/overlay_compositor.h"
#include "engine/video/layers/overlay/overlay_layers.h"

namespace video = tessaro::audio_engine::video;

namespace {

// The clip, the scene targets and the output share this size, so the copies of the floor match
// them pixel for pixel.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Background and three overlays in each of the two scenes, the composition and the element.
constexpr int kDrawnLayers = 2 * 4 + 2;

// texelFetch reads the texel at the pixel's own coordinates, with no filtering, which works
// because source and target are equally large.
constexpr const char* kCopyFragment = R"(#version 300 es
precision highp float;
uniform sampler2D u_texture;
out vec4 o_color;
void main() { o_color = texelFetch(u_texture, ivec2(gl_FragCoord.xy), 0); }
)";

// Everything the benchmarks share, built once by setUpScene. Members are destroyed in reverse
// order, so the framebuffers, compositor and layers go before the context whose functions they
// use, and the folder with the clip goes last. The view and the frame scene point at members of
// the same object, so it has to stay where it was built.
struct Scene {
  std::unique_ptr<video::testing::TempFolder> folder;
  std::unique_ptr<video::GlContext> context;
  video::ExportSpec spec;
  std::unique_ptr<video::NativeBackground> background;
  std::vector<std::unique_ptr<video::Layer>> overlays;
  std::unique_ptr<video::OverlayCompositor> compositor;
  std::unique_ptr<video::Framebuffer> current;
  std::unique_ptr<video::Framebuffer> outgoing;
  std::unique_ptr<video::Framebuffer> output;
  video::SettingsRecord settings;
  video::TrackEntry track;
  video::SceneState view;
  video::FrameScene frameScene;
  video::FrameInputs inputs;
  // 1470 samples are one frame of sound: 44100 / 30. The interleaved buffer holds two channels of
  // it.
  std::vector<float> spectrum = std::vector<float>(1024);
  std::vector<float> samples = std::vector<float>(1470);
  std::vector<float> interleaved = std::vector<float>(2 * 1470);
};

Scene* scene = nullptr;

// Builds the scene in order of dependence: context, clip and shader files, then the layers that
// are set up with them, then the inputs of a frame. It returns false at the first failure, and
// main then ends without running a benchmark.
bool setUpScene() {
  scene = new Scene;
  Scene& s = *scene;
  s.folder = std::make_unique<video::testing::TempFolder>();
  std::string error;
  s.context = video::GlContext::create({}, error);
  if (!s.context) return false;
  const auto clip = video::testing::makeTestVideo(s.folder->path() / "clip.mp4", kWidth, kHeight, 30, 4);
  s.spec.encoder.width = kWidth;
  s.spec.encoder.height = kHeight;
  // The stream is a temporary, closed at the end of its statement, so the file is fully written
  // before its path is handed on.
  auto write = [&](const char* name, const char* text) {
    std::ofstream(s.folder->path() / name) << text;
    return s.folder->path() / name;
  };
  s.spec.elements.emplace();
  s.spec.elements->shapeVertex = s.spec.elements->spriteVertex =
      write("shape.vert", video::testing::kShapeVertex);
  s.spec.elements->shapeFragment = s.spec.elements->spriteFragment =
      write("shape.frag", video::testing::kShapeFragment);
  video::ElementItem flash;
  flash.type = "beat-flash";
  flash.startBeat = 0;
  // Long enough to stay active for the whole run, whose beats stay below 8.
  flash.durationBeats = 1e6;
  s.spec.elements->items = {flash};
  // The overlays and the compositor share this one generator, seeded from the spec.
  auto random = std::make_shared<video::JsRandom>(s.spec.seed);
  const video::LayerSetup setup{&s.context->gl(), s.context.get(), &s.spec};
  s.background = std::make_unique<video::NativeBackground>(&s.spec);
  if (!s.background->setUp(setup, error)) return false;
  s.overlays = video::makeOverlayLayers(&s.spec, random);
  for (auto& layer : s.overlays) {
    if (!layer->setUp(setup, error)) return false;
  }
  s.compositor = video::makeOverlayCompositor(&s.spec, random);
  if (!s.compositor->setUp(setup, error)) return false;
  const video::GlFunctions* gl = &s.context->gl();
  s.current = std::make_unique<video::Framebuffer>(gl, kWidth, kHeight);
  s.outgoing = std::make_unique<video::Framebuffer>(gl, kWidth, kHeight);
  s.output = std::make_unique<video::Framebuffer>(gl, kWidth, kHeight);

  // These settings decide which layers have work to do. kDrawnLayers counts them by hand, so a
  // change here calls for a new count there.
  s.settings.background = "video";
  s.settings.backgroundVideoSource = "custom";
  s.settings.backgroundVideoFileLocationPath = clip.string();
  s.settings.backgroundImageSize = "cover";
  s.settings.showParticles = true;
  s.settings.showWavLine = true;
  s.settings.spectrumAnalyzerStyle = "bars";
  s.track.mixRecordKey = "t1";
  s.view.settings = &s.settings;
  s.view.track = &s.track;
  s.view.beatTrack = &s.track;
  for (std::size_t i = 0; i < s.spectrum.size(); ++i) s.spectrum[i] = float(2 + std::sin(double(i) * 0.05));
  for (std::size_t i = 0; i < s.samples.size(); ++i) {
    // A 60 Hz sine at half amplitude, which makes exactly two cycles in the 1470 samples; both
    // channels get the same values.
    s.samples[i] = float(0.5 * std::sin(2 * std::numbers::pi * 60 * double(i) / 44100));
    s.interleaved[2 * i] = s.interleaved[2 * i + 1] = s.samples[i];
  }
  s.inputs.analysis.spectrumLeft = s.inputs.analysis.spectrumRight = s.spectrum;
  s.inputs.analysis.samplesLeft = s.inputs.analysis.samplesRight = s.samples;
  s.inputs.analysis.level = 0.6;
  s.inputs.audio.hasAudio = true;
  s.inputs.audio.interleaved = s.interleaved;
  s.inputs.frameMs = 1000.0 / 30;
  s.frameScene.transitionStyle = "crossfade";
  s.frameScene.totalMs = 2000;
  // 1000 of 2000 ms remain, which holds the crossfade at its midpoint on every frame, where both
  // scenes are needed.
  s.frameScene.remainingMs = 1000;
  s.frameScene.bassVignette = true;
  s.frameScene.fade = 0.3;
  s.frameScene.track = &s.track;
  s.frameScene.beatTrack = &s.track;
  return true;
}

// Draws one whole scene: black, the background, then the overlays. The target is bound again after
// the background so that the overlays land in it whatever framebuffer the background left bound.
void drawView(Scene& s, const video::Framebuffer& target) {
  const video::GlFunctions& gl = s.context->gl();
  target.bind();
  gl.glClearColor(0, 0, 0, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  const video::LayerContext context{&gl, &s.inputs, &s.view, &target, nullptr};
  s.background->draw(context);
  target.bind();
  for (auto& layer : s.overlays) {
    if (layer->drawsBackground(s.view)) layer->draw(context);
  }
}

void BM_ComposedFrame(benchmark::State& state) {
  Scene& s = *scene;
  int frame = 0;
  for (auto _ : state) {
    // Steps through the 4-second, 30 fps clip and wraps after 120 frames: frame 0 asks for 0.017
    // s, frame 119 for 3.983 s, frame 120 for 0.017 s again. The added half puts the time in the
    // middle of a clip frame, away from the boundary where rounding could pick a neighbour.
    s.inputs.frame.seconds = (frame % 120 + 0.5) / 30;
    s.inputs.frame.beat = s.inputs.frame.seconds * 2;
    ++frame;
    drawView(s, *s.outgoing);
    drawView(s, *s.output);
    // The output is both the current scene's picture and the target, so both views must be drawn
    // before this call.
    s.compositor->compose(s.inputs, *s.output, s.outgoing.get(), s.frameScene, *s.output);
    s.context->gl().glFinish();
  }
}
BENCHMARK(BM_ComposedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where a composed frame's time goes: one scene's background, its overlays, the composition.
void BM_PartBackground(benchmark::State& state) {
  Scene& s = *scene;
  for (auto _ : state) {
    // Unlike drawView this does not clear, so the figure holds the background's own drawing and
    // the wait for it.
    s.current->bind();
    s.background->draw({&s.context->gl(), &s.inputs, &s.view, s.current.get(), nullptr});
    s.context->gl().glFinish();
  }
}
BENCHMARK(BM_PartBackground)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PartOverlays(benchmark::State& state) {
  Scene& s = *scene;
  for (auto _ : state) {
    s.current->bind();
    for (auto& layer : s.overlays) {
      // The same choice of layers as in drawView, so that this part matches what the composed
      // frame draws.
      if (!layer->drawsBackground(s.view)) continue;
      layer->draw({&s.context->gl(), &s.inputs, &s.view, s.current.get(), nullptr});
    }
    s.context->gl().glFinish();
  }
}
BENCHMARK(BM_PartOverlays)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PartCompose(benchmark::State& state) {
  Scene& s = *scene;
  for (auto _ : state) {
    // Here the current scene has a framebuffer of its own, separate from the output.
    s.compositor->compose(s.inputs, *s.current, s.outgoing.get(), s.frameScene, *s.output);
    s.context->gl().glFinish();
  }
}
BENCHMARK(BM_PartCompose)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFloor(benchmark::State& state) {
  Scene& s = *scene;
  const video::GlFunctions& gl = s.context->gl();
  std::string error;
  const GLuint program = video::linkProgram(gl, video::kFullScreenVertexShader, kCopyFragment, error);
  video::InstancedQuad quad(&gl, {1});
  for (auto _ : state) {
    for (int layer = 0; layer < kDrawnLayers; ++layer) {
      // Source and target alternate so that no copy reads the picture it writes. Program, texture
      // and uniform are set again for each copy, so the floor includes that cost per layer.
      const video::Framebuffer& source = layer % 2 == 0 ? *s.current : *s.outgoing;
      const video::Framebuffer& target = layer % 2 == 0 ? *s.outgoing : *s.current;
      target.bind();
      gl.glUseProgram(program);
      gl.glActiveTexture(GL_TEXTURE0);
      gl.glBindTexture(GL_TEXTURE_2D, source.texture());
      gl.glUniform1i(gl.glGetUniformLocation(program, "u_texture"), 0);
      quad.draw({0});
    }
    gl.glFinish();
  }
  // State is reset before the program is deleted, since GL only marks a program for deletion while
  // it is still in use.
  video::resetGlState(gl);
  gl.glDeleteProgram(program);
}
BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!setUpScene()) return 1;
  RatioReporter reporter;
  const bool ran = reporter.run(argc, argv);
  reporter.printRatios({{"BM_ComposedFrame", "BM_CopyFloor"}});
  // Deleted by hand, so that the GL objects and the temporary folder go while main is still
  // running.
  delete scene;
  return ran ? 0 : 1;
}
