#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/stems/cache_trim.h"
#include "engine/stems/segment_file_name.h"

namespace tessaro::audio_engine::stems {
namespace {

namespace fs = std::filesystem;
using codec::testing::TempFolder;

// A file of that many bytes made `age` seconds ago.
void makeFile(const fs::path& path, std::size_t bytes, int age) {
  fs::create_directories(path.parent_path());
  codec::testing::writeBytes(path, std::vector<std::uint8_t>(bytes, 7));
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

TEST(StemCacheTrim, RemovesTheOldestFilesOfOtherKeysDownToNinetyPercent) {
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  makeFile(cache / "v5_old_0", 300, 500);
  makeFile(cache / "v5_keep-mdx-vocals_0", 300, 400);  // older than the rest, but its key is kept
  makeFile(cache / "v4_mid_0.aac", 300, 300);
  makeFile(cache / "v5_mid-stems-fast_1", 300, 200);
  makeFile(cache / "v5_new_0", 300, 100);

  const CacheTrim trim = trimCache(cache, 1200, {"keep"});
  EXPECT_EQ(trim.totalBytes, 1500u);
  // Down to at most 1080 bytes: the two oldest files of other keys go.
  EXPECT_EQ(trim.removed, (std::vector<std::string>{"v5_old_0", "v4_mid_0.aac"}));
  EXPECT_EQ(trim.remainingBytes, 900u);
  EXPECT_TRUE(fs::exists(cache / "v5_keep-mdx-vocals_0"));
  EXPECT_TRUE(fs::exists(cache / "v5_new_0"));
  EXPECT_FALSE(fs::exists(cache / "v5_old_0"));
}

TEST(StemCacheTrim, LeavesAFolderAtTheLimitOrOfKeptKeysAlone) {
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  makeFile(cache / "v5_a%2Fb_0", 400, 50);
  makeFile(cache / "v5_a%2Fb_1", 400, 40);
  EXPECT_TRUE(trimCache(cache, 800, {}).removed.empty());
  const CacheTrim kept = trimCache(cache, 100, {"a/b"});  // "a/b" sanitizes to the files' "a%2Fb"
  EXPECT_TRUE(kept.removed.empty());
  EXPECT_EQ(kept.remainingBytes, kept.totalBytes);
  // Another key whose old name was the same is not kept for it.
  makeFile(cache / "v5_a_b_0", 400, 60);
  EXPECT_EQ(trimCache(cache, 100, {"a/b"}).removed, std::vector<std::string>{"v5_a_b_0"});
  const CacheTrim missing = trimCache(folder.file("nowhere"), 0, {});
  EXPECT_EQ(missing.totalBytes, 0u);
}

TEST(StemCacheTrim, NeverTouchesFilesItDidNotName) {
  // A stem cache set to a folder that holds the user's own files.
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  for (const char* name : {"notes.txt", "v5_", "v5_x", "v5_song_final", "v4_x-stems-fast_1.aac", "mix.wav"}) {
    makeFile(cache / name, 1000, 900);
  }
  makeFile(cache / "v5_x_1", 1000, 10);
  EXPECT_TRUE(isCacheFileName("v5_x_1"));
  EXPECT_FALSE(isCacheFileName("v5_song_final"));
  const CacheTrim trim = trimCache(cache, 100, {});
  EXPECT_EQ(trim.removed, std::vector<std::string>{"v5_x_1"});
  EXPECT_EQ(trim.totalBytes, 1000u);
  for (const char* name : {"notes.txt", "v5_", "v5_x", "v5_song_final", "v4_x-stems-fast_1.aac", "mix.wav"}) {
    EXPECT_TRUE(fs::exists(cache / name)) << name;
  }
}

TEST(StemCacheTrim, StaleTemporaryFilesGoAndRecentOnesStay) {
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  const fs::path temporary = tempDirectory(cache);
  fs::create_directories(temporary);
  makeFile(temporary / "v5_k_0.12.1", 10, 700);
  makeFile(temporary / "v5_k_0.12.2", 10, 60);
  removeStaleTemporaryFiles(cache, 600);
  EXPECT_FALSE(fs::exists(temporary / "v5_k_0.12.1"));
  EXPECT_TRUE(fs::exists(temporary / "v5_k_0.12.2"));
  removeStaleTemporaryFiles(folder.file("nowhere"), 600);
}

}  // namespace
}  // namespace tessaro::audio_engine::stems
