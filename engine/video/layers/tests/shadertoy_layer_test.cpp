/*
 * Runs ShadertoyLayer on shader files written into a temporary folder and judges it by one pixel
 * near the middle of a 16 x 8 target. Set-up reads the files the spec lists; after that each frame
 * goes through prepareFrame, which settles what to show, and draw, which gets that result back.
 * The layer keeps state between frames, such as the shader shown last, the built programs and the
 * buffer pictures, so the order of the show calls within a test matters.
 */
#include "engine/video/layers/scenes/shadertoy_layer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

using Pixel = std::array<int, 4>;

std::string colourShader(double r, double g, double b) {
  // Dumping a JSON string gives the quoted form of a shader file, with the code alone and no
  // passes. std::to_string writes 1 as 1.000000, which GLSL reads as a float.
  return nlohmann::json("void mainImage(out vec4 c, in vec2 p) { c = vec4(" + std::to_string(r) + ", " +
                        std::to_string(g) + ", " + std::to_string(b) + ", 1.0); }")
      .dump();
}

class ShadertoyLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::makeTestContext();
    ASSERT_TRUE(context_);
    gl_ = &context_->gl();
    spec_.encoder.width = 16;
    spec_.encoder.height = 8;
    ShadertoyAssets assets;
    assets.shaders["red"] = write("red.json", colourShader(1, 0, 0));
    assets.shaders["blue"] = write("blue.json", colourShader(0, 0, 1));
    assets.shaders["grey"] = write("grey.json", colourShader(0.25, 0.5, 0.75));
    assets.shaders["green"] = write("green.json", colourShader(0, 1, 0));
    const std::string image = "void mainImage(out vec4 c, in vec2 p) { c = texture(iChannel0, p / iResolution.xy); }";
    // The image pass reads only the buffer, and the buffer reads the music, so the music is
    // reached through one step in between.
    assets.shaders["music"] = write("music.json", nlohmann::json{{"renderpass", {
        {{"name", "Buffer A"}, {"type", "buffer"}, {"code", image}, {"inputs", {{{"ctype", "music"}, {"channel", 0}}}}},
        {{"name", "Image"}, {"type", "image"}, {"code", image},
         {"inputs", {{{"ctype", "buffer"}, {"channel", 0}, {"src", "x"}}}}}}}}.dump());
    // The texture input stands before the music input and its picture is not among the assets; a
    // walk in input order meets it first.
    assets.shaders["unsent"] = write("unsent.json", nlohmann::json{{"renderpass", {
        {{"name", "Image"},
         {"code", image},
         {"inputs", {{{"ctype", "texture"}, {"src", "/a/missing.png"}}, {{"ctype", "music"}, {"channel", 1}}}}}}}}
                                                    .dump());
    spec_.assets.shadertoy = assets;
    settings_.background = "shadertoy";
  }

  std::filesystem::path write(const std::string& name, const std::string& text) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before its path is returned.
    std::ofstream(folder_.path() / name) << text;
    return folder_.path() / name;
  }

  // Shows one frame of the shader with this id. The settings text is written anew on each call,
  // while the layer carries over what it built and drew before.
  Pixel show(ShadertoyLayer& layer, const std::string& id) {
    settings_.json = nlohmann::json{{"shaderToyId", id}}.dump();
    scene_.settings = &settings_;
    // What prepareFrame returns has to stay alive until draw has used it.
    auto shown = layer.prepareFrame(scene_, inputs_);
    // A new target each time, so a colour that persists between calls comes from the layer and not
    // from the target.
    target_ = std::make_unique<Framebuffer>(gl_, 16, 8);
    layer.draw({gl_, &inputs_, &scene_, target_.get(), shown.get()});
    target_->bind();
    return testing::readPixel(*gl_, 8, 4);
  }

  testing::TempFolder folder_;
  // Declared before the target, so the context is destroyed after the framebuffer that belongs to
  // it.
  std::unique_ptr<GlContext> context_;
  const GlFunctions* gl_ = nullptr;
  ExportSpec spec_;
  SettingsRecord settings_;
  SceneState scene_;
  FrameInputs inputs_;
  std::unique_ptr<Framebuffer> target_;
};

// Still colours stay still; the flag turns on for a shader that moves with the time or the frame
// count (the fixture's music shader feeds back a buffer and listens to the music).
TEST_F(ShadertoyLayerTest, OnlyAShaderThatMovesOnByItselfChangesEveryFrame) {
  const auto flagOf = [&](const std::map<std::string, std::filesystem::path>& shaders) {
    // Replaces the whole map, so each flag depends on the listed shaders alone. A new layer is
    // made because the files are read at set-up.
    spec_.assets.shadertoy->shaders = shaders;
    ShadertoyLayer layer(&spec_);
    std::string error;
    EXPECT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
    return layer.changesEveryFrame();
  };
  // A copy: flagOf overwrites the map in the spec, and the music shader is looked up after that.
  const auto shaders = spec_.assets.shadertoy->shaders;
  const auto timed = write("timed.json", nlohmann::json(
      "void mainImage(out vec4 c, in vec2 p) { c = vec4(fract(iTime), 0.0, 0.0, 1.0); }").dump());
  const auto counted = write("counted.json", nlohmann::json(
      "void mainImage(out vec4 c, in vec2 p) { c = vec4(float(iFrame % 2), 0.0, 0.0, 1.0); }").dump());
  EXPECT_FALSE(flagOf({{"red", shaders.at("red")}, {"blue", shaders.at("blue")}}));
  // One moving shader among still ones is enough, although it is not the one being shown.
  EXPECT_TRUE(flagOf({{"red", shaders.at("red")}, {"timed", timed}}));
  EXPECT_TRUE(flagOf({{"counted", counted}}));
  EXPECT_TRUE(flagOf({{"music", shaders.at("music")}}));
}

TEST_F(ShadertoyLayerTest, SetUpReadsEveryShaderAndTextureFile) {
  spec_.assets.shadertoy->shaders["empty"] = write("empty.json", "");
  ShadertoyLayer noShader(&spec_);
  std::string error;
  EXPECT_FALSE(noShader.setUp({gl_, context_.get(), &spec_}, error));
  EXPECT_EQ(error, "shadertoy: the shader empty has no file");
  // Removed, or the next set-up would stop at this shader and never reach the texture.
  spec_.assets.shadertoy->shaders.erase("empty");
  // 2 x 3 texels of four bytes need 24 bytes; the file has 20, one texel short.
  spec_.assets.shadertoy->textures["noise"] = {write("noise.rgba", std::string(2 * 3 * 4 - 4, 'x')), 2, 3};
  ShadertoyLayer shortTexture(&spec_);
  EXPECT_FALSE(shortTexture.setUp({gl_, context_.get(), &spec_}, error));
  EXPECT_EQ(error, "shadertoy: the texture noise is not 2x3 RGBA");
}

TEST_F(ShadertoyLayerTest, DrawsTheChosenShaderAndBlackForOneNotSent) {
  ShadertoyLayer layer(&spec_);
  std::string error;
  ASSERT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
  EXPECT_STREQ(layer.name(), "shadertoy");
  ::testing::internal::CaptureStderr();
  // An empty id falls back to the default shader, which this spec does not list. No shader came
  // before it, so there is nothing to go on with but black.
  EXPECT_EQ(show(layer, ""), (Pixel{0, 0, 0, 255})) << "ttXXD8, not sent: black";
  show(layer, "");
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line = "video export: Shadertoy shader 'ttXXD8' was not sent; the shader before it goes on";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // Equal first and last positions mean that the line occurs once, although the missing shader was
  // asked for twice.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "reported once";
  const Pixel grey = show(layer, "grey");
  // 0.25, 0.5 and 0.75 of 255 are 63.75, 127.5 and 191.25.
  EXPECT_NEAR(grey[0], 64, 1);
  EXPECT_NEAR(grey[1], 128, 1);
  EXPECT_NEAR(grey[2], 191, 1);
  EXPECT_EQ(show(layer, "absent"), grey) << "the shader before goes on";
}

TEST_F(ShadertoyLayerTest, KeepsThreeShadersBuilt) {
  ShadertoyLayer layer(&spec_);
  std::string error;
  ASSERT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
  EXPECT_EQ(show(layer, "red"), (Pixel{255, 0, 0, 255}));
  show(layer, "blue");
  show(layer, "green");
  // The fourth shader in a store of three; blue, green and grey remain built.
  EXPECT_EQ(show(layer, "grey")[1], 128);
  EXPECT_FALSE(layer.isBuilt("red")) << "the fourth releases the first";
  EXPECT_TRUE(layer.isBuilt("blue"));
  EXPECT_EQ(show(layer, "blue"), (Pixel{0, 0, 255, 255})) << "built B reused";
  // Released programs are made again from the text read at set-up, so coming back to an old shader
  // costs time but loses nothing.
  EXPECT_EQ(show(layer, "red"), (Pixel{255, 0, 0, 255})) << "A rebuilt from its text";
}

TEST_F(ShadertoyLayerTest, KnowsWhichShadersReadTheMusic) {
  ShadertoyLayer layer(&spec_);
  std::string error;
  ASSERT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
  EXPECT_TRUE(layer.usesAudio("music")) << "through its buffer pass";
  EXPECT_FALSE(layer.usesAudio("unsent")) << "the walk stops at the image that was not sent";
  EXPECT_FALSE(layer.usesAudio("red"));
  SettingsRecord settings;
  // The id is a number here and not text, so it reads as empty instead of raising an error.
  settings.json = R"({"shaderToyId":7,"shaderToyCategory":"warm"})";
  EXPECT_EQ(ShadertoyLayer::settingText(settings, "shaderToyId"), "");
  EXPECT_EQ(ShadertoyLayer::settingText(settings, "shaderToyCategory"), "warm");
  // The music shader draws (its buffer reads the music texture) without a GL error.
  std::vector<float> spectrum(1024, 0.5f);
  // Gives the music texture real values for the draw below.
  inputs_.analysis.spectrumLeft = spectrum;
  show(layer, "music");
  EXPECT_EQ(gl_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShadertoyLayerTest, ABufferThatReadsItselfSeesItsPreviousFrame) {
  const std::string accumulate =
      "void mainImage(out vec4 c, in vec2 p) {\n"
      "  c = texture(iChannel0, p / iResolution.xy) + vec4(0.25, 0.0, 0.0, 1.0);\n"
      "}";
  const std::string copy = "void mainImage(out vec4 c, in vec2 p) { c = texture(iChannel0, p / iResolution.xy); }";
  // Both passes use this input: for Buffer A it is the buffer itself, for the image pass it is the
  // buffer's new picture.
  const nlohmann::json buffer = {{"ctype", "buffer"}, {"channel", 0}, {"src", "a"}};
  spec_.assets.shadertoy->shaders["feedback"] = write(
      "feedback.json",
      nlohmann::json{{"renderpass",
                      {{{"name", "Buffer A"}, {"type", "buffer"}, {"code", accumulate}, {"inputs", {buffer}}},
                       {{"name", "Image"}, {"type", "image"}, {"code", copy}, {"inputs", {buffer}}}}}}
          .dump());
  ShadertoyLayer layer(&spec_);
  std::string error;
  ASSERT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
  std::vector<int> reds;
  // The buffer starts at 0 and gains 0.25 a frame: 64, 128, 191. If it read the picture it is just
  // writing, or were cleared between frames, the sum would not grow like this.
  for (int frame = 0; frame < 3; ++frame) {
    inputs_.frame.seconds = frame / 30.0;
    reds.push_back(show(layer, "feedback")[0]);
  }
  EXPECT_NEAR(reds[0], 64, 1);
  EXPECT_NEAR(reds[1], 128, 1);
  EXPECT_NEAR(reds[2], 191, 1);
}

TEST_F(ShadertoyLayerTest, RandomShadersRotateEveryFourBarsOfTheCycle) {
  spec_.assets.shadertoy->random["warm"] = {"red", "blue"};
  ShadertoyLayer layer(&spec_);
  std::string error;
  ASSERT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
  settings_.json = R"({"shaderToyId":"random","shaderToyCategory":"warm"})";
  settings_.animationCycleLength = 2;  // a step every 8 beats
  scene_.settings = &settings_;
  auto idAt = [&](double beat) {
    inputs_.frame.beat = beat;
    auto shown = layer.prepareFrame(scene_, inputs_);
    // prepareFrame returns the general type; the id is a member of this layer's own type.
    return static_cast<ShadertoyLayer::Shown&>(*shown).id;
  };
  EXPECT_EQ(idAt(0), "red");
  EXPECT_EQ(idAt(7.9), "red");
  // Beat 8 / 8 is step 1, the second id. Beat 16 is step 2, which modulo the two ids is 0 again.
  EXPECT_EQ(idAt(8), "blue");
  EXPECT_EQ(idAt(15), "blue");
  EXPECT_EQ(idAt(16), "red") << "modulo the list";
  // The settings now name a category without a list, which must give the default shader and not an
  // index into an empty list.
  settings_.json = R"({"shaderToyId":"random","shaderToyCategory":"cold"})";
  EXPECT_EQ(idAt(17), ShadertoyLayer::kDefaultShader) << "a category the assets lack";
}

TEST_F(ShadertoyLayerTest, ReactOnBeatSwingsTheTimeWithTheBeat) {
  // Dividing by 4 keeps the colour below 1, so the time can be read from the red channel without
  // saturating.
  const std::string code = "void mainImage(out vec4 c, in vec2 p) { c = vec4(iTime / 4.0, 0.0, 0.0, 1.0); }";
  spec_.assets.shadertoy->shaders["time"] = write("time.json", nlohmann::json(code).dump());
  ShadertoyLayer layer(&spec_);
  std::string error;
  ASSERT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
  settings_.reactOnBeat = true;
  inputs_.frame.beat = 1.35;  // iTime 1.35 + 0.4 = 1.75
  // 1.75 / 4 * 255 is 111.6, so about 112. Without the swing, 1.35 would give 86.
  EXPECT_NEAR(show(layer, "time")[0], std::lround(1.75 / 4 * 255), 1);
}

}  // namespace
}  // namespace tessaro::audio_engine::video
