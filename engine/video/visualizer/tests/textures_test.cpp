/*
 * Checks the noise generators and the built-in images that shaders sample. Noise is a pure
 * function of a 32-bit random state, which the generators advance in place; equal states must give
 * equal bytes and end equal. The remaining noise tests look at the interpolation between lattice
 * texels and at how numbers become bytes. The image tests then go through a renderer host, where
 * names resolve to GL textures.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/gl/context/gl_context.h"
#include "engine/video/gl/images/rgba_image.h"
#include "engine/video/presets/next_random.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/textures/noise_data.h"

namespace bc = tessaro::audio_engine::video::bc;
namespace video = tessaro::audio_engine::video;

namespace {

TEST(VisualizerNoise, SameStateSameNoiseAndStepCount) {
  const auto generate = [](std::uint32_t& state) {
    std::vector<std::vector<std::uint8_t>> all;
    all.push_back(bc::makeNoise2d(256, 1, state));
    all.push_back(bc::makeNoise2d(32, 1, state));
    all.push_back(bc::makeNoise2d(256, 4, state));
    all.push_back(bc::makeNoise2d(256, 8, state));
    all.push_back(bc::makeNoise3d(32, 1, state));
    all.push_back(bc::makeNoise3d(32, 4, state));
    return all;
  };
  std::uint32_t a = 42, b = 42, steps = 42;
  EXPECT_EQ(generate(a), generate(b));
  // Every byte costs one draw and smoothing costs none. Three 256 x 256 images, one of 32 x 32 and
  // two volumes of 32 x 32 x 32 make 263168 texels, times 4 channels 1052672.
  for (int i = 0; i < 1052672; ++i) bc::nextRandom(steps);
  EXPECT_EQ(a, steps);
}

TEST(VisualizerNoise, LatticeTexelsKeepTheirValuesAndOthersBlend) {
  std::uint32_t state = 5, raw = 5;
  const auto smoothed = bc::makeNoise2d(256, 8, state);
  // The raw bytes start from the same seed as the smoothed image, so they are its values before
  // interpolation.
  const auto bytes = bc::fillRandomBytes(256 * 256, 8, raw);
  const auto at = [](std::size_t x, std::size_t y, std::size_t c) { return 4 * (y * 256 + x) + c; };
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_EQ(smoothed[at(8, 0, c)], bytes[at(8, 0, c)]);
    // Lattice texels lie 8 apart, so x = 4 is halfway between 0 and 8 and t is 0.5. The neighbour
    // to the left of 0 wraps around: -8 becomes 248.
    EXPECT_EQ(smoothed[at(4, 0, c)], bc::cubicInterpolate(bytes[at(248, 0, c)], bytes[at(0, 0, c)], bytes[at(8, 0, c)],
                                                          bytes[at(16, 0, c)], 0.5));
  }
  // Bytes with m = 216 cover 108 to 255 and 0 to 67.
  for (const auto byte : bytes) EXPECT_TRUE(byte >= 108 || byte <= 67) << int(byte);
}

TEST(VisualizerNoise, CubicAndByteStores) {
  // At t = 0 the result is the second value, which is why lattice texels stay unchanged.
  EXPECT_EQ(bc::cubicInterpolate(0, 100, 200, 255, 0), 100);
  EXPECT_EQ(bc::cubicInterpolate(255, 255, 255, 255, 0.5), 255);
  EXPECT_EQ(bc::cubicInterpolate(0, 255, 255, 0, 0.5), 255);  // overshoot is clamped
  // Fractions are cut off and the rest wraps modulo 256: 259.5 becomes 3 and -1 becomes 255. NaN
  // is stored as 0. Interpolation clamps instead.
  EXPECT_EQ(bc::byteStore(254.9), 254);
  EXPECT_EQ(bc::byteStore(256 + 3.5), 3);
  EXPECT_EQ(bc::byteStore(-1), 255);
  EXPECT_EQ(bc::byteStore(0.0 / 0.0), 0);
}

TEST(VisualizerImages, NamesFallBackToClouds) {
  std::string error;
  const auto context = video::GlContext::create({}, error);
  ASSERT_TRUE(context) << error;
  std::uint32_t state = 9;
  bc::RendererHost host(*context, 0, 32, 32, &state, 1);
  auto& images = *host.renderer().images;
  // Until images are set, each name resolves to texture 0.
  EXPECT_EQ(images.texture("clouds2"), 0u);
  EXPECT_EQ(images.texture("anything"), 0u);
  // A picture of its own size, smaller than the usual 128 x 128, and an empty "empty".
  const video::RgbaImage clouds{.width = 3, .height = 2, .pixels = std::vector<std::uint8_t>(3 * 2 * 4, 200)};
  host.setBuiltinImages(clouds, video::RgbaImage{});
  const auto cloudsTexture = images.texture("clouds2");
  EXPECT_NE(cloudsTexture, 0u);
  // An empty image gets no texture of its own and falls back to the clouds, like an unknown name.
  EXPECT_EQ(images.texture("empty"), cloudsTexture);
  EXPECT_EQ(images.texture("other"), cloudsTexture);
  EXPECT_EQ(context->gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  bc::RendererHost second(*context, 0, 32, 32, &state, 1);
  // 128 x 128 pixels need 65536 bytes and this image has 100, so it is refused. The other image in
  // the same call is still accepted.
  const video::RgbaImage truncated{.width = 128, .height = 128, .pixels = std::vector<std::uint8_t>(100, 1)};
  const video::RgbaImage pixel{.width = 1, .height = 1, .pixels = {1, 2, 3, 4}};
  second.setBuiltinImages(truncated, pixel);
  EXPECT_EQ(second.renderer().images->texture("clouds2"), 0u);  // never read past its bytes
  EXPECT_NE(second.renderer().images->texture("empty"), 0u);
}

TEST(VisualizerNoise, RenderersWithOneStateGetOneNoise) {
  std::string error;
  const auto context = video::GlContext::create({}, error);
  ASSERT_TRUE(context) << error;
  // Building a host draws from its state. Two separate states with one seed must therefore end
  // equal, while each renderer still owns its own textures.
  std::uint32_t first = 77, second = 77;
  bc::RendererHost a(*context, 0, 16, 16, &first, 1);
  bc::RendererHost b(*context, 0, 16, 16, &second, 1);
  EXPECT_EQ(first, second);
  EXPECT_NE(a.renderer().noise->noiseHq(), b.renderer().noise->noiseHq());
  EXPECT_EQ(context->gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
