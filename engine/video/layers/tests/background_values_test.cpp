/*
 * Checks how background settings are read: colour texts with a fallback, and paths that must name
 * an existing regular file. The file cases run against real files in a temporary folder.
 */
#include "engine/video/layers/scenes/background_values.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

TEST(BackgroundValues, ColoursFallBackToTheirDefault) {
  struct Case {
    const char* text;
    const char* fallback;
    std::array<float, 3> expected;
  };
  // Channels are expected as fractions of 255, so 51 becomes 0.2, and the alpha of an rgba text
  // has no place in the three values. When the fallback is unreadable too, black is expected.
  const Case cases[] = {
      {"", "#2B4A3A", {0x2B / 255.f, 0x4A / 255.f, 0x3A / 255.f}},
      {"not a colour", "#0B0F14", {0x0B / 255.f, 0x0F / 255.f, 0x14 / 255.f}},
      {"rgba(255, 0, 51, 0.1)", "#0B0F14", {1, 0, 0.2f}},
      {"white", "#000", {1, 1, 1}},
      {"bogus", "also bogus", {0, 0, 0}},
  };
  for (const Case& test : cases) {
    const auto colour = colorOrDefault(test.text, test.fallback);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(colour[i], test.expected[i]) << test.text << " " << i;
  }
}

TEST(BackgroundValues, OnlyExistingRegularFilesCount) {
  testing::TempFolder folder;
  const auto file = folder.path() / "clip é.mp4";
  std::ofstream(file) << "x";
  // The link itself is no regular file; it counts through its target.
  std::filesystem::create_symlink(file, folder.path() / "link.mp4");
  EXPECT_TRUE(isRegularFile(file.string()));
  EXPECT_TRUE(isRegularFile((folder.path() / "link.mp4").string()));
  EXPECT_FALSE(isRegularFile(folder.path().string()));
  EXPECT_FALSE(isRegularFile((folder.path() / "absent.mp4").string()));
  EXPECT_FALSE(isRegularFile(""));
}

}  // namespace
}  // namespace tessaro::audio_engine::video
