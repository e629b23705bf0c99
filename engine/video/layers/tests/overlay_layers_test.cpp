/*
 * Draws the overlay layers on a blue target and reads pixels back, so anything but pure blue was
 * touched by the layer. Settings record s1 and track t1 form the first two parts of the key under
 * which a static picture is looked up. A test fills the spec, sets the layer up from it, and then
 * draws with the shared scene and inputs. The particle field is also tested without GL, by
 * replaying its random generator next to it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/video/gl/tests/test_context.h"
#include "engine/video/layers/overlay/overlay_layers.h"
#include "engine/video/layers/overlay/particles_layer.h"
#include "engine/video/layers/overlay/static_layer.h"

namespace tessaro::audio_engine::video {
namespace {

using Pixel = std::array<int, 4>;

// Uses a canvas of 8 x 4, small enough to write a picture out texel by texel. A test that needs
// another size changes the spec before the layer's set-up.
class OverlayLayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::makeTestContext();
    ASSERT_TRUE(context_);
    gl_ = &context_->gl();
    spec_.encoder.width = 8;
    spec_.encoder.height = 4;
    settings_.key = "s1";
    track_.mixRecordKey = "t1";
    scene_.settings = &settings_;
    scene_.beatTrack = &track_;
  }

  std::filesystem::path png(const std::string& name, const std::string& spec) {
    const auto path = folder_.path() / name;
    EXPECT_TRUE(testing::writePngFixture(path, spec));
    return path;
  }

  void drawOnBlue(Layer& layer, int width = 8, int height = 4) {
    // A new target for each call, so nothing from an earlier draw remains under the layer.
    target_ = std::make_unique<Framebuffer>(gl_, width, height);
    target_->bind();
    gl_->glClearColor(0, 0, 1, 1);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    layer.draw({gl_, &inputs_, &scene_, target_.get(), nullptr});
  }

  Pixel at(int x, int y) {
    target_->bind();
    // Flips the row by the target's own height, as the targets differ in size between tests.
    return testing::readPixel(*gl_, x, static_cast<int>(target_->height()) - 1 - y);
  }

  testing::TempFolder folder_;
  // Declared before the target, so the context outlives the framebuffer made in it.
  std::unique_ptr<GlContext> context_;
  const GlFunctions* gl_ = nullptr;
  ExportSpec spec_;
  SettingsRecord settings_;
  TrackEntry track_;
  SceneState scene_;
  FrameInputs inputs_;
  std::unique_ptr<Framebuffer> target_;
};

// 8 x 4: row 1 half-transparent red, the rest transparent.
std::string rowPicture() {
  std::string pixels;
  for (int y = 0; y < 4; ++y) {
    // The fixture's texels are straight RGBA in hex: c8000080 is red 200 with alpha 128.
    for (int x = 0; x < 8; ++x) pixels += y == 1 ? "c8000080" : "00000000";
  }
  return R"({"width":8,"height":4,"colour":6,"pixels":")" + pixels + R"("})";
}

TEST_F(OverlayLayersTest, StaticPicturesCoverTheCanvasInTheirVisibleRows) {
  spec_.assets.staticLayers = {{"under", png("bare.png", rowPicture())},
                               {"s1/t1/under", png("row.png", rowPicture())},
                               {"s1/t1/over", png("over.png", rowPicture())}};
  StaticLayer under("under");
  EXPECT_STREQ(under.name(), "static under");
  std::string error;
  ASSERT_TRUE(under.setUp({gl_, context_.get(), &spec_}, error)) << error;
  EXPECT_EQ(under.staticKey(scene_), "s1/t1/under");
  EXPECT_TRUE(under.drawsBackground(scene_));
  // A scene without settings or track leaves both key parts empty.
  SceneState bare;
  EXPECT_FALSE(under.drawsBackground(bare)) << "the key //under has no asset; the bare id is not taken";
  drawOnBlue(under);
  // (200, 0, 0, 128) premultiplied is (100, 0, 0, 128) over blue.
  const Pixel row = at(3, 1);
  // 200 * 128 / 255 is about 100, and the blue beneath keeps 255 * 127 / 255 = 127.
  // Unpremultiplied blending would give about 200 red.
  EXPECT_NEAR(row[0], 100, 1);
  EXPECT_NEAR(row[2], 127, 1);
  // The rows next to the picture's row must stay exactly blue, so a flipped, shifted or smeared
  // picture fails.
  EXPECT_EQ(at(3, 0), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(at(3, 2), (Pixel{0, 0, 255, 255}));
}

TEST_F(OverlayLayersTest, UnusableStaticPicturesAreNeverDrawn) {
  std::string clear;
  // Full red with alpha 0: it would show if the colour were added without being multiplied by its
  // alpha.
  for (int i = 0; i < 32; ++i) clear += "ff000000";
  std::string red;
  for (int i = 0; i < 8; ++i) red += "c8000080";
  spec_.assets.staticLayers = {
      {"s1/t1/under", png("clear.png", R"({"width":8,"height":4,"colour":6,"pixels":")" + clear + R"("})")},
      {"s1/t1/over", png("small.png", R"({"width":4,"height":2,"colour":6,"pixels":")" + red + R"("})")}};
  for (const char* kind : {"under", "over"}) {
    StaticLayer layer(kind);
    std::string error;
    ASSERT_TRUE(layer.setUp({gl_, context_.get(), &spec_}, error)) << error;
    // Set-up succeeds and the layer still claims the scene; that the picture is unusable shows
    // only in the draw, which leaves the target alone.
    ASSERT_TRUE(layer.drawsBackground(scene_));
    drawOnBlue(layer);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(at(2, y), (Pixel{0, 0, 255, 255})) << kind << " row " << y;
  }
  StaticLayer none("under");
  // Cleared before the set-up, which must accept a spec without static pictures.
  spec_.assets.staticLayers.clear();
  std::string error;
  EXPECT_TRUE(none.setUp({gl_, context_.get(), &spec_}, error));
  EXPECT_FALSE(none.drawsBackground(scene_));
}

TEST_F(OverlayLayersTest, TheOverlaySetComesInDrawingOrderAndSetsUp) {
  auto layers = makeOverlayLayers(&spec_, std::make_shared<JsRandom>(1));
  std::vector<std::string> names;
  for (const auto& layer : layers) {
    names.push_back(layer->name());
    std::string error;
    EXPECT_TRUE(layer->setUp({gl_, context_.get(), &spec_}, error)) << layer->name() << ": " << error;
  }
  // The list order is the painting order: a later layer covers an earlier one, so the static
  // picture named over ends on top.
  EXPECT_EQ(names, (std::vector<std::string>{"particles", "waveform", "static under", "spectrum", "static over"}));
}

TEST(ParticleFieldTest, SpawnsAtTheCentreAndRespawnsWhatLeaves) {
  std::uint32_t state = 42;
  ParticleField field(960, 540, &state);
  std::uint32_t replay = 42;
  // 100 particles with four draws each. Equal states prove the number of draws, which others
  // sharing the generator depend on.
  for (int i = 0; i < 400; ++i) mulberry32(replay);
  EXPECT_EQ(state, replay) << "four draws per particle";
  for (const Particle& particle : field.particles()) {
    EXPECT_EQ(particle.x, 480);
    EXPECT_EQ(particle.y, 270);
    EXPECT_GE(particle.radius, 0.5);
    EXPECT_LT(particle.radius, 1.5);
  }
  std::vector<ParticleDisc> discs;
  // Level 0 must not take a particle off the canvas: no draw is spent, as the state check below
  // confirms.
  field.advance(0, 33.33, discs);
  ASSERT_EQ(discs.size(), 100u);
  for (const ParticleDisc& disc : discs) EXPECT_EQ(disc.opacity, 0) << "at the centre the fade is 0";
  EXPECT_EQ(state, replay);
  // A level that throws every particle out respawns each once, at the centre.
  field.advance(1000, 33.33, discs);
  // Another 400 draws, so each of the 100 was respawned exactly once, with four draws as at the
  // start.
  for (int i = 0; i < 400; ++i) mulberry32(replay);
  EXPECT_EQ(state, replay);
  for (const Particle& particle : field.particles()) EXPECT_EQ(particle.y, 270);
  field.advance(1, 33.33, discs);
  const Particle& first = field.particles()[0];
  // The particle starts from the centre again, and a step at level 1 moves it by five times its
  // velocity.
  EXPECT_NEAR(first.x, 480 + first.vx * 5, 1e-9);
}

TEST_F(OverlayLayersTest, ParticlesDrawOnlyWhenTheSceneShowsThem) {
  auto random = std::make_shared<JsRandom>(7);
  ParticlesLayer particles(random);
  EXPECT_FALSE(particles.drawsBackground(scene_));
  settings_.showParticles = true;
  EXPECT_TRUE(particles.drawsBackground(scene_));
  // Must precede the set-up and agree with the size passed to drawOnBlue below.
  spec_.encoder.width = 96;
  spec_.encoder.height = 54;
  std::string error;
  ASSERT_TRUE(particles.setUp({gl_, context_.get(), &spec_}, error)) << error;
  // Level 0: invisible at the centre.
  inputs_.frameMs = 1000.0 / 30;
  drawOnBlue(particles, 96, 54);
  EXPECT_EQ(at(48, 27), (Pixel{0, 0, 255, 255}));
  inputs_.analysis.level = 1;
  // The target is renewed for each frame while the particles move on, so only the third frame's
  // picture is examined.
  for (int frame = 0; frame < 3; ++frame) drawOnBlue(particles, 96, 54);
  int touched = 0;
  for (const Particle& particle : particles.field()->particles()) {
    // Truncation gives the pixel that contains the particle's centre.
    const Pixel pixel = at(int(particle.x), int(particle.y));
    touched += pixel != Pixel{0, 0, 255, 255} ? 1 : 0;
  }
  // More than half of the 100 are enough; faint discs may leave their pixel at plain blue.
  EXPECT_GT(touched, 50) << "discs and shadows show where the particles are";
  EXPECT_EQ(gl_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace tessaro::audio_engine::video
