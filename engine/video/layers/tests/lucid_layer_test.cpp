/*
 * Runs the lucid layer on a real GL context with tiny shaders that write their uniforms out as
 * colours. The fixture writes those shaders to a temporary folder and lists them in the export
 * spec; a test then sets up a layer, prepares a frame, draws it and reads one pixel back. Each
 * style is drawn into a scene target of its own size, and the output pass carries that to the
 * canvas. Set-up errors and the repeated frames at 60 fps are checked without reading pixels.
 */
#include "engine/video/layers/scenes/lucid_layer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

using Pixel = std::array<int, 4>;

constexpr const char* kVertex = R"(#version 300 es
in vec2 position;
in vec2 uv;
out vec2 vUv;
void main() { vUv = uv; gl_Position = vec4(position, 0.0, 1.0); }
)";
// With the exposure of 1 set in the fixture, both branches leave the colour unchanged, so a canvas
// pixel can be compared directly with what the style wrote.
constexpr const char* kOutput = R"(#version 300 es
precision highp float;
uniform sampler2D source;
uniform float toneMap;
uniform float exposure;
in vec2 vUv;
out vec4 colour;
void main() { colour = texture(source, vUv) * (toneMap > 0.5 ? exposure : 1.0); }
)";
// Red carries the uniform under test. Green and blue are constants that show the style ran even
// when the pulse is 0.
constexpr const char* kPulseStyle = R"(#version 300 es
precision highp float;
uniform float pulse;
out vec4 colour;
void main() { colour = vec4(pulse, 0.25, 0.5, 1.0); }
)";
// The block count is halved so that 1 reads as mid-grey; unscaled, 1 and any larger count would
// both clip to 255.
constexpr const char* kVariousStyle = R"(#version 300 es
precision highp float;
uniform float analysisRate;
uniform float analysisBlocks;
uniform vec4 styleColor;
out vec4 colour;
void main() { colour = vec4(analysisRate, analysisBlocks * 0.5, styleColor.b, 1.0); }
)";

// Holds the context, spec and inputs the tests share. Layers receive a pointer to spec_, so a test
// can change assets or settings between steps.
class LucidLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::makeTestContext();
    ASSERT_TRUE(context_);
    gl_ = &context_->gl();
    LucidAssets assets;
    assets.vertex = write("lucid.vert", kVertex);
    assets.output = write("output.frag", kOutput);
    assets.exposure = 1.0;
    LucidStyle pulse;
    pulse.kind = "acid";
    pulse.fragment = write("pulse.frag", kPulseStyle);
    pulse.sceneWidth = 16;
    pulse.sceneHeight = 8;
    assets.styles["pulse"] = pulse;
    LucidStyle various = pulse;
    various.kind = "various";
    various.fragment = write("various.frag", kVariousStyle);
    assets.styles["various-lines"] = various;
    spec_.assets.lucid = assets;
    // Tests pick settings by position: 0 is pulse, 1 is various-lines, and 2 names a style that
    // the assets do not have.
    for (const char* style : {"pulse", "various-lines", "absent"}) {
      SettingsRecord record;
      record.background = "lucid";
      record.lucidStyleId = style;
      spec_.settings.push_back(record);
    }
    inputs_.width = 32;
    inputs_.height = 16;
  }

  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // path is returned.
  std::filesystem::path write(const char* name, const std::string& text) {
    std::ofstream(folder_.path() / name) << text;
    return folder_.path() / name;
  }

  // Draws one frame and returns the pixel at the middle of the canvas. The frame from prepareFrame
  // must stay alive until draw has used it.
  Pixel drawAt(LucidLayer& layer, const SettingsRecord& settings, double seconds, double beat) {
    scene_.settings = &settings;
    inputs_.frame.seconds = seconds;
    inputs_.frame.beat = beat;
    auto frame = layer.prepareFrame(scene_, inputs_);
    target_ = std::make_unique<Framebuffer>(gl_, 32, 16);
    target_->bind();
    // Opaque black is what a test reads back when the layer draws nothing.
    gl_->glClearColor(0, 0, 0, 1);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    layer.draw({gl_, &inputs_, &scene_, target_.get(), frame.get()});
    // The layer also renders to its own scene target, so the canvas is bound again before the
    // read.
    target_->bind();
    return testing::readPixel(*gl_, 16, 8);
  }

  testing::TempFolder folder_;
  std::unique_ptr<GlContext> context_;
  const GlFunctions* gl_ = nullptr;
  ExportSpec spec_;
  SceneState scene_;
  FrameInputs inputs_;
  // Declared after context_, so it is destroyed first, while the GL context still exists.
  std::unique_ptr<Framebuffer> target_;
};

TEST_F(LucidLayerTest, SetUpNeedsItsShaderFilesAndNamesWhatFails) {
  std::string error;
  {
    LucidLayer layer(&spec_);
    EXPECT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
    EXPECT_TRUE(layer.hasProgram("pulse"));
    EXPECT_FALSE(layer.hasProgram("absent")) << "an unknown style is passed over";
  }
  spec_.assets.lucid->output = folder_.path() / "missing.frag";
  LucidLayer noOutput(&spec_);
  EXPECT_FALSE(noOutput.setUp({gl_, context_.get(), &spec_}, error));
  EXPECT_EQ(error, "lucid: the vertex or output shader has no file");
  spec_.assets.lucid->output = write("broken.frag", "#version 300 es\nbroken");
  LucidLayer brokenOutput(&spec_);
  EXPECT_FALSE(brokenOutput.setUp({gl_, context_.get(), &spec_}, error));
  // Searching from position 0 and expecting 0 tests for a prefix; the text after it comes from the
  // GL driver and varies.
  EXPECT_EQ(error.rfind("lucid: the output pass: fragment shader: ", 0), 0u) << error;
  // The output shader has to be valid again, or set-up would fail there before it reached the
  // style.
  spec_.assets.lucid->output = folder_.path() / "output.frag";
  spec_.assets.lucid->styles["pulse"].fragment = write("bad.frag", "#version 300 es\nbad");
  LucidLayer brokenStyle(&spec_);
  EXPECT_FALSE(brokenStyle.setUp({gl_, context_.get(), &spec_}, error));
  EXPECT_EQ(error.rfind("lucid: pulse: fragment shader: ", 0), 0u) << error;
}

TEST_F(LucidLayerTest, StylesDrawTheirSceneThroughTheOutputPass) {
  LucidLayer layer(&spec_);
  std::string error;
  ASSERT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
  EXPECT_STREQ(layer.name(), "lucid");
  EXPECT_TRUE(layer.drawsBackground(SceneState{&spec_.settings[0]}));
  // On the beat the pulse is 0.75 (first step, unsmoothed).
  const Pixel pixel = drawAt(layer, spec_.settings[0], 2, 4);
  // 0.75, 0.25 and 0.5 times 255 give 191.25, 63.75 and 127.5; the tolerance of 1 absorbs the
  // rounding.
  EXPECT_NEAR(pixel[0], 191, 1);
  EXPECT_NEAR(pixel[1], 64, 1);
  EXPECT_NEAR(pixel[2], 128, 1);
  // The width is the style's sceneWidth, not the canvas width of 32.
  EXPECT_EQ(layer.target(false).width, 16);
  EXPECT_EQ(layer.target(false).drawnStyle, "pulse");
  // A style the assets lack draws nothing: the black clear stays.
  EXPECT_EQ(drawAt(layer, spec_.settings[2], 2, 4), (Pixel{0, 0, 0, 255}));
}

TEST_F(LucidLayerTest, VariousStylesWithoutAnalysisUseTheFallback) {
  LucidLayer layer(&spec_);
  std::string error;
  ASSERT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
  // Set after setUp, so the colour has to be read from the settings when the frame is prepared or
  // drawn.
  spec_.settings[1].lucidStyleColor = {0, 0, 1, 1};
  const Pixel pixel = drawAt(layer, spec_.settings[1], 1, 2);
  EXPECT_EQ(pixel[0], 0) << "analysisRate 0";
  EXPECT_NEAR(pixel[1], 128, 1) << "analysisBlocks 1";
  EXPECT_EQ(pixel[2], 255) << "the style colour";
}

TEST_F(LucidLayerTest, AtSixtyFramesASecondOddFramesRepeatTheScene) {
  LucidLayer layer(&spec_);
  std::string error;
  ASSERT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
  scene_.settings = &spec_.settings[0];
  inputs_.fps = 60;
  // Going from 3 straight to 5 gives two repeats in a row, which shows that the flag follows the
  // frame number found from the time and does not flip on each call. Frame 1 is a repeat even
  // though nothing was prepared before it.
  for (int k : {1, 2, 3, 5, 6}) {
    inputs_.frame.seconds = k / 60.0;
    auto frame = layer.prepareFrame(scene_, inputs_);
    EXPECT_EQ(static_cast<LucidLayer::Frame&>(*frame).halfRateRepeat, k % 2 == 1) << k;
  }
  inputs_.fps = 30;
  // This is frame 1 at 30 fps, odd as well, yet it must be drawn anew.
  inputs_.frame.seconds = 1 / 30.0;
  EXPECT_FALSE(static_cast<LucidLayer::Frame&>(*layer.prepareFrame(scene_, inputs_)).halfRateRepeat);
}

}  // namespace
}  // namespace tessaro::audio_engine::video
