/*
 * Draws small pictures through the GPU conversion from RGBA to NV12 and compares the bytes read
 * back with values worked out by hand or with swscale's result. Pictures are built top row first;
 * upload turns them over for GL, the pass runs, and readBack returns the rows in GL's own order,
 * so a match also shows that the pass puts the top row first. The packed form owns its target,
 * while the planes form draws into framebuffers the caller gives.
 */
#include "engine/video/export/readback/nv12_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine/video/gl/tests/test_context.h"

namespace video = tessaro::audio_engine::video;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts a picture given top row first into the framebuffer's texture, which GL keeps bottom row first.
void upload(const video::GlFunctions& gl, const video::Framebuffer& target, const Bytes& topFirst) {
  const int width = static_cast<int>(target.width());
  const int height = static_cast<int>(target.height());
  Bytes bottomFirst(topFirst.size());
  for (int row = 0; row < height; ++row) {
    // Source row r lands in row height - 1 - r, so in a picture 2 rows high the two rows swap.
    // topFirst must hold width x height x 4 bytes, or the copy reads past its end.
    std::copy_n(topFirst.begin() + static_cast<std::ptrdiff_t>(row) * width * 4, width * 4,
                bottomFirst.begin() + static_cast<std::ptrdiff_t>(height - 1 - row) * width * 4);
  }
  gl.glBindTexture(GL_TEXTURE_2D, target.texture());
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Replaces the texels of storage that already exists, so the picture must have exactly the
  // framebuffer's size.
  gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomFirst.data());
}

// Returns the rows from the framebuffer's bottom up and does not turn them over. The caller passes
// the size in RGBA texels, which for a packed NV12 target is a quarter of the picture's width.
Bytes readBack(const video::GlFunctions& gl, GLuint framebuffer, int width, int height) {
  Bytes bytes(static_cast<std::size_t>(width) * height * 4);
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  return bytes;
}

Bytes solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = 255;
  }
  return pixels;
}

// swscale's NV12 of the same picture: BT.709, full-range RGB in, limited range out.
Bytes swscaleNv12(const Bytes& rgba, int width, int height) {
  SwsContext* context = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_NV12,
                                       SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The 1 marks the source as full range and the 0 the target as limited range. Brightness 0 and
  // contrast and saturation of 1 << 16, which is 1.0 in 16.16 fixed point, leave the colours
  // otherwise alone.
  sws_setColorspaceDetails(context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  Bytes nv12(static_cast<std::size_t>(width) * height * 3 / 2);
  const std::uint8_t* source[1] = {rgba.data()};
  const int sourceStride[1] = {width * 4};
  // Chroma follows luma directly, as in the packed target: for 8x2 it starts at byte 16.
  std::uint8_t* target[2] = {nv12.data(), nv12.data() + static_cast<std::size_t>(width) * height};
  // Both strides are the width, because a chroma row holds width / 2 pairs of two bytes.
  const int targetStride[2] = {width, width};
  sws_scale(context, source, sourceStride, 0, height, target, targetStride);
  sws_freeContext(context);
  return nv12;
}

TEST(Nv12Pass, RefusesSizesThePackingCannotHold) {
  // Declared before the passes and framebuffers that get its function table, so it is destroyed
  // after them.
  auto context = video::testing::makeTestContext();
  ASSERT_NE(context, nullptr);
  const video::GlFunctions* gl = &context->gl();
  const char* prefix = "NV12 on the GPU takes a width that is a multiple of 4 and an even height, not ";
  // One size for each rule: 1918 leaves 2 when divided by 4, -4 is a multiple of 4 but not
  // positive, 3 is odd, and a zero on either side is refused although it divides evenly.
  const struct {
    int width;
    int height;
  } refused[] = {{1918, 1080}, {0, 1080}, {-4, 1080}, {8, 3}, {8, 0}};
  for (const auto& size : refused) {
    std::string error;
    EXPECT_EQ(video::Nv12Pass::packed(gl, size.width, size.height, error), nullptr);
    EXPECT_EQ(error, prefix + std::to_string(size.width) + "x" + std::to_string(size.height));
    // Emptied so that the text checked next must come from planes and not be left over from
    // packed.
    error.clear();
    EXPECT_EQ(video::Nv12Pass::planes(gl, size.width, size.height, error), nullptr);
    EXPECT_EQ(error, prefix + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  std::string error;
  const auto pass = video::Nv12Pass::packed(gl, 1920, 1080, error);
  ASSERT_NE(pass, nullptr) << error;
  // A texel carries four NV12 bytes, so 1920 / 4 = 480 across; 1080 luma rows and 540 chroma rows
  // make 1620 down.
  EXPECT_EQ(pass->target()->width(), 480u);
  EXPECT_EQ(pass->target()->height(), 1620u);
}

TEST(Nv12Pass, WhiteGivesLimitedRangeWhiteAndBlackAndRedTheirCodes) {
  auto context = video::testing::makeTestContext();
  ASSERT_NE(context, nullptr);
  const video::GlFunctions& gl = context->gl();
  std::string error;
  auto pass = video::Nv12Pass::packed(&gl, 8, 2, error);
  ASSERT_NE(pass, nullptr) << error;
  video::Framebuffer source(&gl, 8, 2);

  upload(gl, source, solid(8, 2, 255, 255, 255));
  pass->run(source);
  // An 8x2 picture packs into 2x3 texels, or 24 bytes: 16 of luma and then 8 of chroma.
  Bytes white = readBack(gl, pass->target()->framebuffer(), 2, 3);
  // Limited range puts white at luma 235, and a colour without hue has both chroma values at the
  // middle, 128.
  Bytes expected(16, 235);
  expected.insert(expected.end(), 8, 128);
  EXPECT_EQ(white, expected);
  // The hand-made bytes and swscale must agree here exactly, which also confirms the reference
  // that the comparison with a tolerance relies on.
  EXPECT_EQ(white, swscaleNv12(solid(8, 2, 255, 255, 255), 8, 2));

  upload(gl, source, solid(8, 2, 0, 0, 0));
  pass->run(source);
  const Bytes black = readBack(gl, pass->target()->framebuffer(), 2, 3);
  // Black is 16 in limited range, not 0. Just the 16 luma bytes are compared.
  EXPECT_EQ(Bytes(black.begin(), black.begin() + 16), Bytes(16, 16));

  upload(gl, source, solid(8, 2, 255, 0, 0));
  pass->run(source);
  const Bytes red = readBack(gl, pass->target()->framebuffer(), 2, 3);
  EXPECT_EQ(red[0], 63);   // (16 + 219 x 0.2126), rounded
  // Full red reaches the top of the chroma range: 128 + 224 x (1 - 0.2126) / 1.5748 = 240. Cb
  // comes first in each pair, so Cr is the odd byte.
  EXPECT_EQ(red[17], 240);  // Cr
  EXPECT_EQ(red[16], 102);  // Cb: 128 - 224 x 0.2126 / 1.8556
}

TEST(Nv12Pass, MatchesSwscaleWithTheTopRowFirst) {
  auto context = video::testing::makeTestContext();
  ASSERT_NE(context, nullptr);
  const video::GlFunctions& gl = context->gl();
  constexpr int kWidth = 16;
  constexpr int kHeight = 6;
  // Every 2x2 block one colour, so that chroma does not depend on how it is subsampled.
  Bytes picture(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* pixel = &picture[(y * kWidth + x) * 4];
      // Blocks are numbered along the rows, 8 to a row. Pixel x = 5, y = 3 is in block 1 x 8 + 2 =
      // 10, which gets red 370 % 256 = 114, green 910 % 256 = 142 and blue 255 - 530 % 256 = 237.
      const int block = (y / 2) * (kWidth / 2) + x / 2;
      pixel[0] = static_cast<std::uint8_t>(block * 37 % 256);
      pixel[1] = static_cast<std::uint8_t>(block * 91 % 256);
      pixel[2] = static_cast<std::uint8_t>(255 - block * 53 % 256);
      pixel[3] = 255;
    }
  }
  std::string error;
  auto pass = video::Nv12Pass::packed(&gl, kWidth, kHeight, error);
  ASSERT_NE(pass, nullptr) << error;
  video::Framebuffer source(&gl, kWidth, kHeight);
  upload(gl, source, picture);
  pass->run(source);
  // 4 x 9 texels of four bytes are 144 bytes, the same as 16 x 6 x 3 / 2 on the swscale side.
  const Bytes gpu = readBack(gl, pass->target()->framebuffer(), kWidth / 4, kHeight * 3 / 2);
  const Bytes cpu = swscaleNv12(picture, kWidth, kHeight);
  ASSERT_EQ(gpu.size(), cpu.size());
  // One step of difference is allowed for rounding. A picture upside down or swapped chroma would
  // miss by far more, since neighbouring blocks differ strongly.
  for (std::size_t i = 0; i < gpu.size(); ++i) EXPECT_NEAR(gpu[i], cpu[i], 1) << "byte " << i;
}

TEST(Nv12Pass, ThePlanesPassDrawsIntoTheGivenTargets) {
  auto context = video::testing::makeTestContext();
  ASSERT_NE(context, nullptr);
  const video::GlFunctions& gl = context->gl();
  std::string error;
  auto pass = video::Nv12Pass::planes(&gl, 8, 4, error);
  ASSERT_NE(pass, nullptr) << error;
  // The planes form has no target of its own, so callers must not read one from it.
  EXPECT_EQ(pass->target(), nullptr);
  video::Framebuffer source(&gl, 8, 4);
  Bytes picture = solid(8, 4, 255, 255, 255);
  // A single row of another colour tells top from bottom, which a solid picture could not do.
  for (int x = 0; x < 8; ++x) {  // the top row black
    picture[x * 4] = picture[x * 4 + 1] = picture[x * 4 + 2] = 0;
  }
  upload(gl, source, picture);
  video::Framebuffer luma(&gl, 8, 4);
  // Chroma has half the size in both directions, one texel for each 2x2 block of the 8x4 picture.
  video::Framebuffer chroma(&gl, 4, 2);
  pass->runPlanes(source, luma.framebuffer(), chroma.framebuffer());
  const Bytes lumaBytes = readBack(gl, luma.framebuffer(), 8, 4);
  EXPECT_EQ(lumaBytes[0], 16);        // row 0 of the plane is the picture's top row
  // Read back as RGBA, a luma row of 8 texels takes 32 bytes, with the luma value in the red byte.
  EXPECT_EQ(lumaBytes[8 * 4], 235);   // the next row is white
  EXPECT_EQ(lumaBytes[3], 255);
  const Bytes chromaBytes = readBack(gl, chroma.framebuffer(), 4, 2);
  // Cb and Cr sit in red and green. The top left block mixes black with white, and greys have
  // neutral chroma however they are averaged.
  EXPECT_EQ(chromaBytes[0], 128);
  EXPECT_EQ(chromaBytes[1], 128);
}

TEST(Nv12Pass, LeavesTheGlStateAsItFoundIt) {
  auto context = video::testing::makeTestContext();
  ASSERT_NE(context, nullptr);
  const video::GlFunctions& gl = context->gl();
  std::string error;
  auto pass = video::Nv12Pass::packed(&gl, 8, 2, error);
  ASSERT_NE(pass, nullptr) << error;
  video::Framebuffer source(&gl, 8, 2);
  video::Framebuffer other(&gl, 4, 4);
  // The state from here to the run differs from a fresh context's, so a pass that merely reset GL
  // to its defaults would fail. Blending and the scissor test are off and dithering is on by
  // default.
  gl.glBindFramebuffer(GL_FRAMEBUFFER, other.framebuffer());
  gl.glViewport(1, 2, 3, 4);
  gl.glEnable(GL_BLEND);
  gl.glEnable(GL_SCISSOR_TEST);
  gl.glDisable(GL_DITHER);
  // Green and alpha are masked out; a pass that drew without setting its own mask would lose those
  // bytes, and one that did not put the mask back fails below.
  gl.glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  gl.glActiveTexture(GL_TEXTURE3);
  pass->run(source);
  GLint value = 0;
  GLint viewport[4] = {};
  GLint mask[4] = {};
  gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
  EXPECT_EQ(static_cast<GLuint>(value), other.framebuffer());
  gl.glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 1);
  EXPECT_EQ(viewport[3], 4);
  gl.glGetIntegerv(GL_COLOR_WRITEMASK, mask);
  EXPECT_EQ(mask[1], 0);
  EXPECT_EQ(mask[2], 1);
  const struct {
    GLenum capability;
    GLint enabled;
  } capabilities[] = {{GL_BLEND, 1},      {GL_SCISSOR_TEST, 1}, {GL_DEPTH_TEST, 0},         {GL_STENCIL_TEST, 0},
                      {GL_CULL_FACE, 0}, {GL_DITHER, 0},       {GL_RASTERIZER_DISCARD, 0}};
  for (const auto& c : capabilities) {
    // For a capability glGetIntegerv gives 1 or 0, so one loop covers those switched on and those
    // left off.
    gl.glGetIntegerv(c.capability, &value);
    EXPECT_EQ(value, c.enabled) << c.capability;
  }
  gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
  EXPECT_EQ(value, GL_TEXTURE3);
  // No program was in use before the run, so none may be left in use after it.
  gl.glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
