/*
 * Checks how analysis data and images become textures, and what happens when a file is missing or
 * has the wrong size. The first tests need no GL: they cover the size rules and a small cache that
 * hands what it drops to a release callback. The others write files to a temporary folder, load
 * them as textures and read single texels back. A failed image load returns texture 0, while
 * rejected analysis data gives fallback textures that can still be bound.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/video/gl/tests/test_context.h"
#include "engine/video/layers/scenes/lucid_layer.h"

namespace tessaro::audio_engine::video {
namespace {

using Files = LucidLayer::AnalysisFiles;

TEST(LucidTextures, AnalysisFilesMustHoldTheirTexturesBytesExactly) {
  // For 2 by 3 the spectrogram takes 2 * 128 * 3 * 2048 bytes and the envelope 2 * 3 * 2048 * 4,
  // while the levels take 256 bytes whatever the counts.
  const std::string spectrogram(2 * 128 * 3 * 2048, 'a');
  const std::string envelope(2 * 3 * 2048 * 4, 'b');
  const std::string levels(256, 'c');
  EXPECT_TRUE(Files::fromBytes(spectrogram, envelope, levels, 2, 3).valid);
  EXPECT_FALSE(Files::fromBytes(spectrogram, envelope, levels.substr(1), 2, 3).valid) << "a levels file of 255 bytes";
  EXPECT_FALSE(Files::fromBytes(spectrogram, envelope, levels, 1, 3).valid);
  EXPECT_FALSE(Files::fromBytes(spectrogram + "x", envelope, levels, 2, 3).valid);
  // Empty files do match a product of zero, so a zero count has to be refused on its own.
  EXPECT_FALSE(Files::fromBytes("", "", levels, 0, 3).valid);
  // Sizes whose products do not fit in 64 bits never match.
  EXPECT_FALSE(Files::fromBytes("", "", levels, 2147483647, 2147483647).valid);
}

TEST(LucidTextures, TheRecentCacheKeepsTwoAndReleasesTheOldest) {
  std::vector<int> released;
  LucidLayer::RecentCache<int> cache([&](int& value) { released.push_back(value); });
  int made = 0;
  // Each call returns the next number, so a value tells which call made it and a hit shows up as
  // an old number.
  auto make = [&] { return ++made; };
  EXPECT_EQ(cache.lookUp("a", make), 1);
  EXPECT_EQ(cache.lookUp("b", make), 2);
  // The hit also makes a the most recent entry, which is why c then pushes out b.
  EXPECT_EQ(cache.lookUp("a", make), 1) << "a hit makes nothing";
  EXPECT_EQ(cache.lookUp("c", make), 3);
  EXPECT_EQ(released, (std::vector<int>{2})) << "b was the least recently used";
  // Entries run from the least to the most recently used.
  EXPECT_EQ(cache.entries().front().first, "a");
  EXPECT_EQ(cache.entries().back().first, "c");
}

class LucidTexturesGl : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::makeTestContext();
    ASSERT_TRUE(context_);
    gl_ = &context_->gl();
  }
  // The texel at (x, y) of texture row y, read through a framebuffer.
  std::array<int, 4> texel(GLuint texture, int x, int y) {
    GLuint framebuffer = 0;
    gl_->glGenFramebuffers(1, &framebuffer);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const auto pixel = testing::readPixel(*gl_, x, y);
    // Deleting the bound framebuffer restores binding 0 and leaves the attached texture alive.
    gl_->glDeleteFramebuffers(1, &framebuffer);
    return pixel;
  }
  testing::TempFolder folder_;
  std::unique_ptr<GlContext> context_;
  const GlFunctions* gl_ = nullptr;
};

TEST_F(LucidTexturesGl, ImagesLoadFlippedOrAsTheyAre) {
  const auto path = folder_.path() / "two.png";
  // One column of two rows, red above green, so the colour of texel row 0 tells whether the image
  // was flipped.
  ASSERT_TRUE(testing::writePngFixture(path, R"({"width":1,"height":2,"colour":2,"pixels":"ff000000ff00"})"));
  const GLuint asIs = LucidLayer::loadImageTexture(*gl_, path, false, false, false);
  const GLuint flipped = LucidLayer::loadImageTexture(*gl_, path, false, true, true);
  ASSERT_NE(asIs, 0u);
  EXPECT_EQ(texel(asIs, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(texel(flipped, 0, 0), (std::array<int, 4>{0, 255, 0, 255}));
  // An empty path gives 0 just as a failed load does.
  EXPECT_EQ(LucidLayer::loadImageTexture(*gl_, {}, false, false, false), 0u);

  const auto junk = folder_.path() / "junk.png";
  std::ofstream(junk) << "junk";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LucidLayer::loadImageTexture(*gl_, junk, true, true, false), 0u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("lucid: " + junk.string() + ": not a PNG (" + junk.string() + ")"), std::string::npos) << log;
}

TEST_F(LucidTexturesGl, AnalysisTexturesOrTheirFallback) {
  LucidAnalysis entry;
  entry.columns = 1;
  entry.rows = 1;
  entry.rate = 86;
  entry.frames = 1000;
  // Writes a file of one repeated byte. Each of the three files gets its own value, so a texel
  // shows which file its texture came from.
  auto write = [&](const char* name, std::size_t size, char byte) {
    const auto path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << std::string(size, byte);
    return path;
  };
  entry.spectrogram = write("s.raw", 128 * 2048, '\x40');
  entry.envelope = write("e.raw", 2048 * 4, '\x20');
  entry.levels = write("l.raw", 256, '\x10');
  auto textures = LucidLayer::makeAnalysisTextures(*gl_, "t1", entry, nullptr);
  EXPECT_EQ(textures.rate, 86);
  EXPECT_EQ(textures.blocks, 1);
  EXPECT_EQ(texel(textures.spectrogram, 5, 7)[0], 0x40);
  EXPECT_EQ(texel(textures.levels, 3, 0)[1], 0x10);
  // The caller owns the textures and deletes them, fallback ones included.
  LucidLayer::deleteAnalysisTextures(*gl_, textures);

  // One byte short of 256. The other two files are still right, so a single bad file is enough to
  // reject the whole set.
  entry.levels = write("short.raw", 255, '\x10');
  ::testing::internal::CaptureStderr();
  auto fallback = LucidLayer::makeAnalysisTextures(*gl_, "t2", entry, nullptr);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("lucid: the analysis of track t2 has the wrong size; it draws without"), std::string::npos);
  // The fallback reports 0 for rate and frames instead of the entry's 86 and 1000, so a shader can
  // tell that there is no analysis.
  EXPECT_EQ(fallback.rate, 0);
  EXPECT_EQ(fallback.frames, 0);
  EXPECT_EQ(fallback.rows, 1);
  EXPECT_EQ(texel(fallback.levels, 0, 0), (std::array<int, 4>{0, 255, 0, 255}));
  LucidLayer::deleteAnalysisTextures(*gl_, fallback);
}

}  // namespace
}  // namespace tessaro::audio_engine::video
