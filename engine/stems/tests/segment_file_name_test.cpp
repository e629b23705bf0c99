/*
 * Pins down the names of the cache's files and the table of file types behind them. A key is
 * sanitized, joined with a type suffix and an index, and must parse back to the same sanitized
 * key. A stem kind and the fast flag then choose a type and the planes within it. Existing caches
 * are found by these names, so a changed expectation here means files that are no longer found.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/stems/file_type.h"
#include "engine/stems/segment_file_name.h"

namespace tessaro::audio_engine::stems {
namespace {

// A name is the version prefix, the sanitized key, the type's suffix (none for plain stems), an
// underscore and the index. Slashes and backslashes are encoded, so a key cannot point into
// another folder.
TEST(StemFileNames, NameEveryTypeAfterTheSanitizedKey) {
  EXPECT_EQ(segmentFileName("x", FileType::stems, 0), "v5_x_0");
  EXPECT_EQ(segmentFileName("x", FileType::stemsFast, 0), "v5_x-stems-fast_0");
  EXPECT_EQ(segmentFileName("a_b", FileType::mdxVocals, 12), "v5_a_b-mdx-vocals_12");
  EXPECT_EQ(segmentFileName("a/b", FileType::mdxVocals, 12), "v5_a%2Fb-mdx-vocals_12");
  EXPECT_EQ(segmentFileName("a\\b", FileType::mdxInstrumental, 3), "v5_a%5Cb-mdx-instrumental_3");
  EXPECT_EQ(legacySegmentFileName("x", 0), "v4_x_0.aac");
  EXPECT_EQ(legacySegmentFileName("x/y", 0), "v4_x%2Fy_0.aac");
}

// The percent sign is encoded too, or the key "x%2Fy" would share a name with "x/y". A key that
// ends in a type suffix has that suffix's first hyphen encoded; the same text in the middle of a
// key is harmless and stays.
TEST(StemFileNames, NoTwoKeysShareAName) {
  struct Case {
    const char* key;
    const char* sanitized;
  };
  const Case cases[] = {
      {"x_y", "x_y"},  // keys without the encoded characters keep the names of older caches
      {"x/y", "x%2Fy"},
      {"x\\y", "x%5Cy"},
      {"x%2Fy", "x%252Fy"},
      {"../a\\b c", "..%2Fa%5Cb c"},
      {"song-mdx-vocals", "song%2Dmdx-vocals"},
      {"song-stems-fast", "song%2Dstems-fast"},
      {"song-mdx-instrumental", "song%2Dmdx-instrumental"},
      {"song-mdx-vocals-live", "song-mdx-vocals-live"},
      {"4f1c-9a2e", "4f1c-9a2e"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitizeKey(c.key), c.sanitized) << c.key;
    // The name parses back to exactly the key's sanitized form in every type.
    for (const FileType type : {FileType::stems, FileType::stemsFast, FileType::mdxVocals, FileType::mdxInstrumental}) {
      EXPECT_EQ(parseSegmentFileName(segmentFileName(c.key, type, 4)), c.sanitized) << c.key;
    }
  }
  // The names that used to collide: another key's stems and another key's fast stems.
  EXPECT_NE(segmentFileName("x/y", FileType::stems, 3), segmentFileName("x_y", FileType::stems, 3));
  EXPECT_NE(segmentFileName("x\\y", FileType::stems, 3), segmentFileName("x_y", FileType::stems, 3));
  // The first gives v5_x%2Dstems-fast_0, the second v5_x-stems-fast_0.
  EXPECT_NE(segmentFileName("x-stems-fast", FileType::stems, 0), segmentFileName("x", FileType::stemsFast, 0));
}

// The index follows the last underscore, so keys may hold underscores themselves. An empty key
// ("v5__3") still parses and differs from no result, which means the name is not of this form.
TEST(StemFileNames, ParseBackTheSanitizedKey) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"v5_a_b-mdx-vocals_12", "a_b"},
      {"v4_x_0.aac", "x"},
      {"v5_x-stems-fast_7", "x"},
      {"v5_x-mdx-instrumental_1", "x"},
      {"v5_-stems-fast_1", "-stems-fast"},  // nothing but the suffix: kept as the key
      {"v5__3", ""},
      {"stems_1", std::nullopt},
      {"v5_", std::nullopt},
      {"v5_x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSegmentFileName(c.name), c.key) << c.name;
}

TEST(StemFileTypes, TableAndNames) {
  EXPECT_EQ(fileTypeFromName("stems-fast"), FileType::stemsFast);
  EXPECT_EQ(fileTypeFromName("mdx-instrumental"), FileType::mdxInstrumental);
  EXPECT_EQ(fileTypeFromName("Stems"), std::nullopt);
  EXPECT_EQ(fileTypeFromName("stems-fast "), std::nullopt);
  const FileTypeInfo& fast = fileTypeInfo(FileType::stemsFast);
  EXPECT_EQ(fast.planes, 4);
  EXPECT_EQ(fast.channels, 1);
  EXPECT_EQ(fast.sampleRate, 22050);
  // 154350 frames at 22050 Hz last 7 s, as do the 308700 frames of a full-rate segment.
  EXPECT_EQ(fast.segmentFrames, 154350);
  EXPECT_EQ(fileTypeInfo(FileType::stems).planes, 8);
}

// Stereo stems take two planes each, so kind 2 starts at plane 4; fast stems are mono and kind 2
// is plane 2. Kinds 4 and 5 have files of their own, with no fast form.
TEST(StemFileTypes, AStemKindSelectsAFileAndItsPlanes) {
  struct Case {
    std::int32_t kind;
    bool fast;
    std::optional<FileType> type;
    std::int32_t firstPlane;
    bool stereo;
  };
  const Case cases[] = {
      {0, false, FileType::stems, 0, true},
      {2, false, FileType::stems, 4, true},
      {3, false, FileType::stems, 6, true},
      {2, true, FileType::stemsFast, 2, false},
      {4, false, FileType::mdxVocals, 0, true},
      {5, false, FileType::mdxInstrumental, 2, true},
      {4, true, std::nullopt, 0, false},
      {5, true, std::nullopt, 0, false},
      {6, false, std::nullopt, 0, false},
      {-1, false, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    const auto selection = selectStem(c.kind, c.fast);
    ASSERT_EQ(selection.has_value(), c.type.has_value()) << c.kind << " " << c.fast;
    if (!selection) continue;
    EXPECT_EQ(selection->type, *c.type);
    EXPECT_EQ(selection->firstPlane, c.firstPlane);
    EXPECT_EQ(selection->stereo, c.stereo);
  }
}

TEST(StemFileNames, TheTemporaryFolderIsASibling) {
  EXPECT_EQ(tempDirectory("/c/stems"), std::filesystem::path("/c/stems.tmp"));
  // A trailing slash leaves the path without a last name; simply adding ".tmp" would then give a
  // folder inside the cache.
  EXPECT_EQ(tempDirectory("/c/stems/"), std::filesystem::path("/c/stems.tmp"));
}

}  // namespace
}  // namespace tessaro::audio_engine::stems
