/*
 * Draws presets through a RendererHost into a 64 x 64 offscreen buffer and checks the renderer's
 * own numbers and the pixels read back. Each test builds a Scene and loads a preset into its host;
 * prepareFrame then turns audio bytes into a PreparedFrame, which drawFrame puts on the target
 * when pixels are wanted. The host reaches the Scene's random state by pointer, so the seed is set
 * before the host is built. The GL context belongs to the fixture and outlives the scenes, which
 * the test bodies hold as locals.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/gl/drawing/drawing_buffer.h"
#include "engine/video/gl/context/gl_context.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

constexpr int kSize = 64;

class VisualizerFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    context = video::GlContext::create({}, error);
    ASSERT_TRUE(context) << error;
  }
  // Members die in reverse order, so the host goes before the framebuffer it draws into. The heap
  // allocation keeps state at one address while the Scene is handed around.
  struct Scene {
    std::unique_ptr<video::DrawingBuffer> target;
    std::unique_ptr<bc::RendererHost> host;
    std::uint32_t state;
  };
  std::unique_ptr<Scene> scene(std::uint32_t seed) {
    auto s = std::make_unique<Scene>();
    s->state = seed;
    s->target = std::make_unique<video::DrawingBuffer>(&context->gl(), kSize, kSize);
    s->host = std::make_unique<bc::RendererHost>(*context, s->target->framebuffer(), kSize, kSize, &s->state, 1);
    return s;
  }
  // Prepares and draws frames of the given audio and answers the picture, top row first.
  std::vector<std::uint8_t> render(Scene& s, int frames, std::uint8_t level = 128) {
    const std::vector<std::uint8_t> bytes(1024, level);
    bc::PreparedFrame frame;
    for (int i = 0; i < frames; ++i) {
      s.host->prepareFrame(bytes, bytes, bytes, 1.0 / 30, frame);
      s.host->drawFrame(frame, 0);
    }
    std::vector<std::uint8_t> pixels(kSize * kSize * 4);
    s.target->readPixels(pixels.data());
    return pixels;
  }
  static std::array<int, 3> at(const std::vector<std::uint8_t>& pixels, int x, int y) {
    // Four bytes per pixel, row by row: (20, 20) starts at byte (20 * 64 + 20) * 4 = 5200. Alpha
    // is dropped.
    const auto* p = &pixels[static_cast<std::size_t>((y * kSize + x) * 4)];
    return {p[0], p[1], p[2]};
  }

  std::unique_ptr<video::GlContext> context;
};

TEST_F(VisualizerFrames, ClockFrameRateAndBlend) {
  auto s = scene(1);
  auto& renderer = s->host->renderer();
  std::string error;
  ASSERT_TRUE(s->host->loadPreset("{}", 0, error, "first"));
  bc::PreparedFrame frame;
  const std::vector<std::uint8_t> bytes(1024, 128);
  s->host->prepareFrame(bytes, bytes, bytes, 1.0 / 30, frame);
  // A single 1/30 s step gives 32.1 and not 30, so fps is more than the inverse of the last step.
  EXPECT_NEAR(renderer.fps, 32.1, 1e-9);
  EXPECT_FALSE(frame.blending);
  EXPECT_EQ(frame.shaderUpdates.size(), 1u);
  EXPECT_EQ(renderer.frame, 1);
  bc::PreparedFrame next;
  s->host->prepareFrame(bytes, bytes, bytes, 1.0 / 30, next);
  // The shader update travels with the first frame after a load only; a second frame of the same
  // preset carries none.
  EXPECT_TRUE(next.shaderUpdates.empty());
  ASSERT_TRUE(s->host->loadPreset("{}", 2, error, "second"));
  s->host->prepareFrame(bytes, bytes, bytes, 1.0 / 30, next);
  EXPECT_TRUE(next.blending);
  // The preset being blended away is the empty one, so it brings no shapes.
  EXPECT_EQ(next.prevShapeCount, 0);
}

TEST_F(VisualizerFrames, BlurRanges) {
  auto s = scene(1);
  std::string error;
  ASSERT_TRUE(s->host->loadPreset(R"({"baseVals": {"b1n": 0.2, "b1x": 0.25, "b2n": 0.5, "b2x": 0.9}})", 0, error, "b"));
  auto& renderer = s->host->renderer();
  const auto [mins, maxs] = renderer.blurRanges(*renderer.runner, renderer.runner->frame);
  // Level 1 asks for 0.2 to 0.25, narrower than 0.1, so it is widened around its centre 0.225 to
  // 0.175 and 0.275.
  EXPECT_NEAR(mins[0], 0.175, 1e-12);
  EXPECT_NEAR(maxs[0], 0.275, 1e-12);
  // Level 2 is capped to [0.5, 0.275] by level 1 and then centred 0.1 wide.
  EXPECT_NEAR(mins[1], 0.3375, 1e-12);
  EXPECT_NEAR(maxs[1], 0.4375, 1e-12);
}

TEST_F(VisualizerFrames, DrawnPicturesAtKnownPixels) {
  auto s = scene(7);
  std::string error;
  const std::string preset =
      R"({"baseVals": {"gammaadj": 1, "bmotionvectorson": 0, "wave_a": 1, "wave_mode": 6, "wave_brighten": 0,)"
      R"( "wave_r": 1, "wave_g": 1, "wave_b": 1, "ob_a": 1, "ob_size": 0.1, "ob_r": 1, "ob_g": 0, "ob_b": 0},)"
      R"( "warp": "shader_body { ret = vec3(0.25, 0.5, 0.75); }"})";
  ASSERT_TRUE(s->host->loadPreset(preset, 0, error, "known")) << error;
  const auto pixels = render(*s, 3);
  // Well inside the border and off the wave line, so the warp colour shows alone: 0.25, 0.5 and
  // 0.75 of 255 are about 64, 128 and 191.
  const auto solid = at(pixels, 20, 20);
  EXPECT_NEAR(solid[0], 64, 2);
  EXPECT_NEAR(solid[1], 128, 2);
  EXPECT_NEAR(solid[2], 191, 2);
  const auto border = at(pixels, 0, 20);
  EXPECT_GT(border[0], 200);
  EXPECT_LT(border[1], 40);
  // The middle of 64 rows falls between rows 31 and 32, so the line may land on either.
  const auto line = std::max(at(pixels, 40, 31)[1], at(pixels, 40, 32)[1]);
  EXPECT_GT(line, 230);  // the wave line through the middle, white over the green
  EXPECT_EQ(context->gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(VisualizerFrames, AWarpThatDiscardsDrawsOverTheClearedTarget) {
  auto s = scene(3);
  std::string error;
  const std::string plain = R"({"baseVals": {"gammaadj": 1, "wave_a": 0, "bmotionvectorson": 0, "ob_a": 0, "ib_a": 0},)";
  // The white preset runs first so that a target left uncleared would show about 230 on the left
  // half, not 0. Waves, borders and motion vectors are off, leaving the warp as the only thing
  // drawn.
  ASSERT_TRUE(s->host->loadPreset(plain + R"( "warp": "shader_body { ret = vec3(0.9); }"})", 0, error, "white"))
      << error;
  const auto white = render(*s, 3);
  EXPECT_GT(at(white, 10, 32)[0], 200);
  ASSERT_TRUE(s->host->loadPreset(
      plain + R"( "warp": "shader_body { if (uv_orig.x < 0.5) discard; ret = vec3(0.9); }"})", 0, error, "half"))
      << error;
  const auto half = render(*s, 4);
  EXPECT_EQ(at(half, 10, 32), (std::array<int, 3>{0, 0, 0})) << "where the warp discards, the clear shows";
  EXPECT_GT(at(half, 54, 32)[0], 200);
}

TEST_F(VisualizerFrames, OneSeedOnePicture) {
  const std::string preset =
      R"({"frame_eqs_str": "a.q1 = rand(100) / 100; a.zoom = 1.02;", "pixel_eqs_str": "a.rot = a.rad * 0.1;",)"
      R"( "warp": "shader_body { ret = texture(sampler_main, uv).rgb * 0.9 + vec3(q1, rand_frame.x, 0.1); }",)"
      R"( "shapes": [{"baseVals": {"enabled": 1, "rad": 0.2}, "frame_eqs_str": "a.x = 0.5 + rand(10) / 50;"}]})";
  std::vector<std::uint8_t> first, second, other;
  // Every pass builds a fresh scene, so the state restarts from its seed. Seed 5 runs twice to
  // show repeatability, and seed 6 shows that the draws really reach the picture.
  for (auto [seed, out] : {std::pair{5u, &first}, std::pair{5u, &second}, std::pair{6u, &other}}) {
    auto s = scene(seed);
    std::string error;
    ASSERT_TRUE(s->host->loadPreset(preset, 0, error, "seeded")) << error;
    *out = render(*s, 4, 150);
  }
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
}

}  // namespace
