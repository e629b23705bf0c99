/*
 * Runs a visualizer layer against a real GL context and checks which preset is running, which
 * colours land in the target, what is logged and which GL objects remain. The fixture writes small
 * preset files and lists them in an export spec; a test changes files or spec first and then makes
 * the layer from them. For each frame, prepareFrame takes the scene's settings and the audio bytes
 * and returns a prepared pass, which draw then receives through the layer context. Tests that only
 * care about preset choice stop after preparing and read the renderer's preset name.
 */
#include "engine/video/visualizer/layer/butterchurn_layer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/gl/context/egl_state.h"
#include "engine/video/gl/context/gl_context.h"
#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "testing/paths/test_folders.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

// The context is declared before the other members and so is destroyed after them. Layers are
// locals of the test bodies and are gone before it, so their GL clean-up still has a context.
class VisualizerLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    context = video::GlContext::create({}, error);
    ASSERT_TRUE(context) << error;
    // The test name keeps the folders of two tests apart even when they run with the same seed, so
    // TearDown of one cannot delete the files of another.
    folder = std::filesystem::temp_directory_path() /
             ("tso-visualizer-layer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    spec.encoder.width = 32;
    spec.encoder.height = 32;
    spec.encoder.fps = 30;
    spec.seed = 3;
    // animationStyle is an index into this list: 0 is zero, 1 is one, and the entry added below is
    // 2. The two files have the same content, so tests tell them apart by preset name and not by
    // picture. The temporary stream closes at the end of its statement, so the file is complete
    // before a layer reads it.
    for (const char* name : {"zero", "one"}) {
      const auto path = folder / (std::string(name) + ".json");
      std::ofstream(path) << R"({"baseVals": {"zoom": 1.1}})";
      spec.assets.presets.push_back({name, path});
    }
    spec.assets.presets.push_back({"nofile", {}});
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // The layer gets the spec here, at construction and again in setUp, so a test makes its changes
  // to spec before this call. A failed set-up is reported with EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  std::unique_ptr<bc::ButterchurnLayer> makeLayer() {
    auto layer = std::make_unique<bc::ButterchurnLayer>(spec);
    std::string error;
    const video::LayerSetup setup{.gl = &context->gl(), .context = context.get(), .spec = &spec};
    EXPECT_TRUE(layer->setUp(setup, error)) << error;
    return layer;
  }
  // Prepares one frame without drawing it and tells whether the pass is ready; a null frame counts
  // as not ready. The time follows from the index, so index 3 at 30 frames a second is 0.1 s. The
  // audio bytes are all 128, the middle of an unsigned byte, which stands for a flat signal.
  bool prepare(bc::ButterchurnLayer& layer, video::SettingsRecord& settings, std::int64_t index, bool first = false) {
    video::SceneState scene;
    scene.settings = &settings;
    scene.first = first;
    video::FrameInputs inputs;
    inputs.frame.index = index;
    inputs.frame.seconds = static_cast<double>(index) / spec.encoder.fps;
    inputs.analysis.timeBytesLeft.fill(128);
    inputs.analysis.timeBytesRight.fill(128);
    const auto frame = layer.prepareFrame(scene, inputs);
    return frame && static_cast<const bc::ButterchurnLayer::PreparedPass&>(*frame).ready;
  }
  // Needs a layer whose setUp has succeeded, as the host is dereferenced without a check.
  std::string running(bc::ButterchurnLayer& layer) { return layer.host()->renderer().preset->name; }

  std::unique_ptr<video::GlContext> context;
  std::filesystem::path folder;
  video::ExportSpec spec;
};

// This layer is constructed but never set up, so these answers depend on the scene's settings
// alone. A scene without settings has no background from it, and the background name is compared
// with its case.
TEST_F(VisualizerLayer, KindAndName) {
  bc::ButterchurnLayer layer(spec);
  video::SettingsRecord settings;
  settings.background = "animation";
  video::SceneState scene;
  EXPECT_FALSE(layer.drawsBackground(scene));
  scene.settings = &settings;
  EXPECT_TRUE(layer.drawsBackground(scene));
  settings.background = "Animation";
  EXPECT_FALSE(layer.drawsBackground(scene));
  EXPECT_STREQ(layer.name(), "butterchurn");
  EXPECT_EQ(layer.prepareFrame(scene, video::FrameInputs()), nullptr);  // no set-up, no host
}

// The first frame of a scene switches at once, with a blend duration of 0; a later change of style
// blends over 2. A style with nothing to load leaves the running preset as it is.
TEST_F(VisualizerLayer, FixedStylesAndBlends) {
  auto layer = makeLayer();
  video::SettingsRecord settings;
  settings.animationStyle = 1;
  EXPECT_TRUE(prepare(*layer, settings, 0, true));
  EXPECT_EQ(running(*layer), "one");
  EXPECT_EQ(layer->host()->renderer().blendDuration, 0);
  settings.animationStyle = 0;
  prepare(*layer, settings, 1);
  EXPECT_EQ(running(*layer), "zero");
  EXPECT_EQ(layer->host()->renderer().blendDuration, 2);
  settings.animationStyle = 3;  // beyond the list: nothing loads
  prepare(*layer, settings, 2);
  EXPECT_EQ(running(*layer), "zero");
  settings.animationStyle = 2;  // no file
  prepare(*layer, settings, 3);
  EXPECT_EQ(running(*layer), "zero");
}

// A preset that cannot be had is logged once and leaves the one before it running.
TEST_F(VisualizerLayer, AMissingOrBrokenPresetIsLoggedAndTheOneBeforeGoesOn) {
  std::ofstream(folder / "truncated.json") << R"({"baseVals": {"zoom": )";
  // The fixture already holds three entries, so truncated becomes style 3 and gone becomes style
  // 4.
  spec.assets.presets.push_back({"truncated", folder / "truncated.json"});
  spec.assets.presets.push_back({"gone", folder / "gone.json"});
  auto layer = makeLayer();
  video::SettingsRecord settings;
  settings.animationStyle = 0;
  // Gets a good preset running first, so that there is one to fall back on when the requests below
  // fail.
  prepare(*layer, settings, 0, true);
  ::testing::internal::CaptureStderr();
  for (const int style : {2, 3, 4, 2, 4}) {  // no path, truncated JSON, no file, then both again
    settings.animationStyle = style;
    prepare(*layer, settings, 1);
    EXPECT_EQ(running(*layer), "zero") << style;
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (const std::string line :
       {"video export: the visualizer preset 'nofile' was not sent; the preset before it goes on",
        "video export: the visualizer preset 'gone' has no file or an empty one; the preset before it goes on"}) {
    // This check has to come with the next one: find and rfind also agree when the line is
    // missing, since both then give npos. When it is present, equal positions mean that it occurs
    // once, although style 2 and style 4 were each asked for twice.
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "reported once: " << line;
  }
  // Only the start of this message is fixed; the reason after the colon is left open.
  EXPECT_NE(log.find("video export: the visualizer preset 'truncated' does not load: "), std::string::npos) << log;
}

// A warp or composite shader that does not compile is logged and its pass drawn by the default
// shader: the composite of a warp that paints green still shows green, not black.
TEST_F(VisualizerLayer, AShaderThatDoesNotCompileFallsBackToThePassDefault) {
  const auto& gl = context->gl();
  // Replaces the fixture's file before the layer is made. The waveform and the motion vectors are
  // off so that nothing covers the warp's green, and a gammaadj of 1 leaves its brightness alone.
  // The composite text uses a name that is declared nowhere, which breaks that shader and leaves
  // the warp valid.
  std::ofstream(folder / "zero.json") << R"({"baseVals": {"gammaadj": 1, "wave_a": 0, "bmotionvectorson": 0},)"
                                         R"( "warp": "shader_body { ret = vec3(0.0, 1.0, 0.0); }",)"
                                         R"( "comp": "shader_body { ret = no_such_value; }"})";
  std::ofstream(folder / "one.json") << R"({"baseVals": {"wave_a": 0}, "warp": "shader_body { ret = 1 + ; }"})";
  auto layer = makeLayer();
  // A default record asks for style 0, which is zero.json here.
  video::SettingsRecord settings;
  video::Framebuffer target(&gl, 32, 32);
  video::SceneState scene;
  scene.settings = &settings;
  video::FrameInputs inputs;
  inputs.analysis.timeBytesLeft.fill(128);
  inputs.analysis.timeBytesRight.fill(128);
  // Prepares and draws one frame. The prepared pass is kept in inputs.layerFrame because the layer
  // context takes a bare pointer to it, which must stay valid until draw returns.
  const auto drawFrame = [&](int index) {
    inputs.frame.index = index;
    scene.first = index == 0;
    inputs.layerFrame = layer->prepareFrame(scene, inputs);
    target.bind();
    layer->draw({.gl = &gl, .inputs = &inputs, .scene = &scene, .target = &target, .frame = inputs.layerFrame.get()});
  };
  ::testing::internal::CaptureStderr();
  drawFrame(0);
  drawFrame(1);
  std::uint8_t pixel[4] = {};
  gl.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  gl.glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[1], 255) << "the default composite shows the warp's green";
  // Moves on to one.json, whose warp text has a syntax error and which brings no composite text,
  // so this switch tests the warp's fallback.
  settings.animationStyle = 1;
  drawFrame(2);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("video export: the visualizer preset 'zero' has a composite shader that does not compile; the "
                     "default composite shader draws instead: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("video export: the visualizer preset 'one' has a warp shader that does not compile; the default "
                     "warp shader draws instead: "),
            std::string::npos)
      << log;
  // A shader that fails to compile reports it through its compile status and not as a GL error, so
  // the error flag must still be clear.
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Style -1 asks for a random preset, and the choice is tied to the record's key. Without a key
// there is no choice, so the built-in preset named blank stays on for all five frames.
TEST_F(VisualizerLayer, RandomWithoutKeyNeverLoads) {
  auto layer = makeLayer();
  video::SettingsRecord settings;
  settings.animationStyle = -1;
  for (int i = 0; i < 5; ++i) prepare(*layer, settings, i);
  EXPECT_EQ(running(*layer), "blank");
}

// At 60 frames a second, indices 0, 2 and 4 give a ready pass and 1, 3 and 5 do not, which makes
// 30 rendered frames a second. The rate is changed before makeLayer because the layer takes it
// from the spec.
TEST_F(VisualizerLayer, SixtyFramesASecondRenderEveryOther) {
  spec.encoder.fps = 60;
  auto layer = makeLayer();
  video::SettingsRecord settings;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(prepare(*layer, settings, i), i % 2 == 0) << i;
}

TEST_F(VisualizerLayer, DrawsIntoTheFrameDirectlyOrByCopy) {
  const auto& gl = context->gl();
  std::ofstream(folder / "zero.json") << R"({"baseVals": {"gammaadj": 1, "wave_a": 0, "bmotionvectorson": 0},)"
                                         R"( "warp": "shader_body { ret = vec3(0.0, 1.0, 0.0); }"})";
  auto layer = makeLayer();
  video::SettingsRecord settings;
  // The spec's picture is 32 x 32, so the first target matches it and the second is twice as wide
  // and high. One layer serves both, and the centre pixel must be the same green in each.
  for (const std::uint32_t size : {32u, 64u}) {
    video::Framebuffer target(&gl, size, size);
    video::SceneState scene;
    scene.settings = &settings;
    video::FrameInputs inputs;
    inputs.analysis.timeBytesLeft.fill(128);
    inputs.analysis.timeBytesRight.fill(128);
    for (int i = 0; i < 2; ++i) {
      inputs.frame.index = i;
      // The 64 pixel round goes on with the preset that is already running, so it needs no switch
      // and does not mark a first frame.
      scene.first = size == 32 && i == 0;  // the first frame switches without a blend
      inputs.layerFrame = layer->prepareFrame(scene, inputs);
      target.bind();
      const video::LayerContext draw{
          .gl = &gl, .inputs = &inputs, .scene = &scene, .target = &target, .frame = inputs.layerFrame.get()};
      layer->draw(draw);
    }
    std::uint8_t pixel[4] = {};
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
    gl.glReadPixels(static_cast<GLint>(size / 2), static_cast<GLint>(size / 2), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0) << size;
    EXPECT_EQ(pixel[1], 255) << size;
  }
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A layer deletes its own GL objects: layers made and dropped one after another in one context
// leave the context holding what it held before, however many there were.
TEST_F(VisualizerLayer, LayersMadeAndDroppedInOneContextLeaveNoGlObjectsBehind) {
  const auto& gl = context->gl();
  std::ofstream(folder / "zero.json") << R"({"baseVals": {"wave_a": 1},)"
                                         R"( "warp": "shader_body { ret = vec3(0.0, 1.0, 0.0); }",)"
                                         R"( "comp": "shader_body { ret = vec3(1.0, 0.0, 0.0); }"})";
  using IsObject = GLboolean(GL_APIENTRYP)(GLuint);
  // Pairs a query's name with its entry point; the name is also the key under which the census
  // counts.
  struct Kind {
    const char* name;
    IsObject is;
  };
  std::vector<Kind> kinds;
  for (const char* name : {"glIsProgram", "glIsShader", "glIsBuffer", "glIsTexture", "glIsFramebuffer",
                           "glIsSampler", "glIsVertexArray"}) {
    // The queries are looked up by name at run time, and a missing one ends the test here, before
    // the census would call through a null pointer.
    kinds.push_back({name, reinterpret_cast<IsObject>(context->egl().eglGetProcAddress(name))});
    ASSERT_NE(kinds.back().is, nullptr) << name;
  }
  // The objects of each kind among the first names, far more than 200 layers' worth.
  const auto census = [&] {
    std::map<std::string, int> counts;
    for (const Kind& kind : kinds) {
      // Adding 0 still creates the map entry, so at() finds every kind and two censuses can be
      // compared as whole maps. A shader deleted while attached to a program, or a program deleted
      // while in use, still answers GL_TRUE and is counted.
      for (GLuint name = 1; name <= 60000; ++name) counts[kind.name] += kind.is(name) == GL_TRUE ? 1 : 0;
    }
    return counts;
  };
  // Made before the first census so that its own objects belong to the baseline.
  video::Framebuffer target(&gl, 32, 32);
  const auto before = census();
  std::map<std::string, int> afterOne;
  for (int made = 1; made <= 200; ++made) {
    auto layer = makeLayer();
    video::SettingsRecord settings;
    video::SceneState scene;
    scene.settings = &settings;
    scene.first = true;
    video::FrameInputs inputs;
    inputs.analysis.timeBytesLeft.fill(128);
    inputs.analysis.timeBytesRight.fill(128);
    inputs.layerFrame = layer->prepareFrame(scene, inputs);
    target.bind();
    layer->draw({.gl = &gl, .inputs = &inputs, .scene = &scene, .target = &target, .frame = inputs.layerFrame.get()});
    // One census makes 7 x 60000 = 420000 calls, so inside the loop it runs for the first layer
    // only.
    if (made == 1) {
      // Without this check the test would also pass for a layer that creates nothing.
      const auto drawing = census();
      EXPECT_GT(drawing.at("glIsProgram"), before.at("glIsProgram")) << "a layer that draws has programs";
      EXPECT_GT(drawing.at("glIsTexture"), before.at("glIsTexture"));
    }
    // Destroys the layer now instead of at the end of the iteration, so that the census below sees
    // the context without it.
    layer.reset();
    if (made == 1) afterOne = census();
  }
  // The count after one layer shows a leak of a single object; the one after 200 layers shows
  // leaks that build up or start later.
  EXPECT_EQ(afterOne, before);
  EXPECT_EQ(census(), before);
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(VisualizerLayer, RandomChoicesRememberedPerKeyFromTheFirstHundred) {
  // The fixture's names would break the check below, which reads the preset's index from its name:
  // p57 gives 57.
  spec.assets.presets.clear();
  for (int i = 0; i < 150; ++i) {
    const auto path = folder / ("p" + std::to_string(i) + ".json");
    std::ofstream(path) << "{}";
    spec.assets.presets.push_back({"p" + std::to_string(i), path});
  }
  auto layer = makeLayer();
  video::SettingsRecord fixed;
  std::int64_t index = 0;
  std::map<std::string, std::string> chosen;
  for (int round = 0; round < 2; ++round) {
    // With 150 presets on offer, an even choice among all of them would keep 40 picks below 100
    // about once in ten million times, so a wrong range hardly goes unseen.
    for (int k = 0; k < 40; ++k) {
      prepare(*layer, fixed, index++);  // style 0 between the random scenes makes each choose again
      video::SettingsRecord random;
      random.animationStyle = -1;
      random.key = "k" + std::to_string(k);
      prepare(*layer, random, index++);
      const auto name = running(*layer);
      EXPECT_LT(std::stoi(name.substr(1)), 100) << name;
      // The first round records what each key got; the second round asks again with the same keys
      // and must get the same names.
      if (round == 0) chosen[random.key] = name;
      if (round == 1) {
        EXPECT_EQ(chosen[random.key], name) << random.key;  // the remembered choice
      }
    }
  }
}

TEST_F(VisualizerLayer, PeriodicChangesEveryFewBars) {
  spec.assets.presets.pop_back();  // every draw names a file
  auto layer = makeLayer();
  video::SettingsRecord random;
  random.animationStyle = -1;
  random.key = "cycling";
  // A cycle length of 1 stands for four beats here, so in beats 0 to 11 a change may fall on 0, 4
  // and 8.
  random.animationCycleLength = 1;
  std::vector<int> loadsAt;
  for (int beat = 0; beat < 12; ++beat) {
    // Built by hand instead of through prepare, because the beat has to be set and the prepared
    // pass itself is inspected.
    video::SceneState scene;
    scene.settings = &random;
    video::FrameInputs inputs;
    inputs.frame.index = beat;
    inputs.frame.beat = beat;
    inputs.analysis.timeBytesLeft.fill(128);
    inputs.analysis.timeBytesRight.fill(128);
    const auto frame = layer->prepareFrame(scene, inputs);
    // Each preset load queues its shader texts for the next prepared frame.
    if (!static_cast<const bc::ButterchurnLayer::PreparedPass&>(*frame).frame.shaderUpdates.empty()) {
      loadsAt.push_back(beat);
    }
  }
  // The first qualifying frame changes at once (the last change counts from beat -1000), then every 4 beats.
  ASSERT_FALSE(loadsAt.empty());
  EXPECT_EQ(loadsAt.front(), 0);
  // Checks where loads happen and not how many there are, so a change beat without a load does not
  // fail the test.
  for (const int beat : loadsAt) EXPECT_EQ(beat % 4, 0) << beat;
}

TEST_F(VisualizerLayer, BuiltInImagesByTheirSize) {
  // Writes a square PNG of one colour through the Python script and returns its path. Each pixel
  // is eight hex digits, four bytes. Inside this lambda spec is the JSON text and hides the
  // fixture's member of the same name.
  const auto png = [&](const char* name, int size) {
    const auto path = folder / name;
    std::string pixels;
    for (int i = 0; i < size * size; ++i) pixels += "ff8040ff";
    const std::string spec = "{\"width\": " + std::to_string(size) + ", \"height\": " + std::to_string(size) +
                             ", \"colour\": 6, \"pixels\": \"" + pixels + "\"}";
    const auto script = test_folders::source() / "engine/video/gl/tests/make_png.py";
    // The single quotes keep the shell from removing the double quotes of the JSON.
    const std::string command = "/usr/bin/python3 " + script.string() + " '" + path.string() + "' '" + spec + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  };
  // The 1 x 1 picture is the "empty" image whatever its key.
  spec.assets.builtinImages["clouds2"] = png("tiny.png", 1);
  spec.assets.builtinImages["zzz"] = png("wide.png", 4);
  auto layer = makeLayer();
  video::SettingsRecord settings;
  video::SceneState scene;
  scene.settings = &settings;
  video::FrameInputs inputs;
  video::Framebuffer target(&context->gl(), 32, 32);
  const video::LayerContext draw{.gl = &context->gl(), .inputs = &inputs, .scene = &scene, .target = &target};
  layer->draw(draw);
  const auto& images = *layer->host()->renderer().images;
  EXPECT_NE(images.texture("clouds2"), 0u);
  EXPECT_NE(images.texture("empty"), 0u);
  // The file registered under clouds2 is the 1 x 1 one, yet the two names must give different
  // textures: the size decides and not the key.
  EXPECT_NE(images.texture("empty"), images.texture("clouds2"));
}

// Calls setUp directly because makeLayer expects it to succeed. The picture's path is never
// written, so set-up must return false and name the image in its error.
TEST_F(VisualizerLayer, UnreadableBuiltInImage) {
  spec.assets.builtinImages["clouds2"] = folder / "missing.png";
  bc::ButterchurnLayer layer(spec);
  std::string error;
  const video::LayerSetup setup{.gl = &context->gl(), .context = context.get(), .spec = &spec};
  EXPECT_FALSE(layer.setUp(setup, error));
  // rfind with position 0 can match only at the start, so this is a prefix check that leaves the
  // rest of the message open.
  EXPECT_EQ(error.rfind("butterchurn's image clouds2: ", 0), 0u) << error;
}

}  // namespace
