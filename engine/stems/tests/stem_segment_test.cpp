/*
 * Writes segment files into a temporary cache and reads them back by stem kind, covering bad
 * input, failed moves, damaged files, older names and a reader racing a writer. Samples are
 * numbered by plane and frame, so a wrong plane, a shifted frame or a mixed file shows as a plain
 * inequality. Writes go through a sibling temporary folder, and several tests look there to see
 * that nothing stays behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/stems/cache_trim.h"
#include "engine/stems/file_type.h"
#include "engine/stems/segment_file_name.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::stems {
namespace {

namespace fs = std::filesystem;
using codec::testing::TempFolder;

// Planes whose samples say which plane and frame they are: plane p, frame i holds p * 1000 + i.
std::vector<std::vector<float>> numberedPlanes(int planes, int frames, float offset = 0.0f) {
  std::vector<std::vector<float>> result(static_cast<std::size_t>(planes));
  for (int p = 0; p < planes; ++p) {
    // The values, including offsets of 0.25 and 0.5, are exact in a 32-bit float, so tests may
    // compare with equality. The offset tells apart two files that have the same planes.
    for (int i = 0; i < frames; ++i) result[static_cast<std::size_t>(p)].push_back(offset + p * 1000.0f + i);
  }
  return result;
}

// The views point into the caller's planes and are used only for the length of this call.
void write(const fs::path& folder, const std::string& key, FileType type, std::int32_t index,
           const std::vector<std::vector<float>>& planes) {
  std::vector<std::span<const float>> views(planes.begin(), planes.end());
  writeSegmentFile(folder, key, type, index, views);
}

// Gives the message of a refused set of planes, or an empty string when the write succeeds.
// Exceptions of other types pass through and fail the test.
std::string failure(const fs::path& folder, FileType type, const std::vector<std::vector<float>>& planes) {
  try {
    write(folder, "k", type, 0, planes);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(StemSegmentFiles, AreWrittenWholeAsTheirPlanes) {
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  write(cache, "a/b", FileType::stems, 3, numberedPlanes(8, 1000));
  // 8 planes x 1000 frames x 4 bytes, with no header.
  EXPECT_EQ(fs::file_size(cache / "v5_a%2Fb_3"), 32000u);
  EXPECT_TRUE(fs::is_directory(folder.file("stems.tmp")));
  EXPECT_TRUE(fs::is_empty(folder.file("stems.tmp")));

  EXPECT_EQ(failure(cache, FileType::stems, numberedPlanes(4, 10)), "stems segments have 8 planes, got 4");
  // The number of planes is right here, so it is the missing frames that are refused.
  EXPECT_EQ(failure(cache, FileType::stemsFast, numberedPlanes(4, 0)), "refusing to cache an empty segment");
  auto uneven = numberedPlanes(4, 10);
  uneven[2].pop_back();
  EXPECT_EQ(failure(cache, FileType::mdxVocals, uneven), "segment planes differ in length");
}

// Two failures at different steps: in the first a plain file stands where a parent folder is
// needed, so no folder can be made; in the second the data is written and the move fails.
TEST(StemSegmentFiles, AWriteThatCannotCreateItsFolderOrFileThrowsAndLeavesNothing) {
  TempFolder folder;
  codec::testing::writeBytes(folder.file("plain"), {1});
  EXPECT_THROW(write(folder.file("plain") / "stems", "k", FileType::stemsFast, 0, numberedPlanes(4, 10)),
               fs::filesystem_error);
  // The final name taken by a folder: the move fails, the temporary file goes.
  const fs::path cache = folder.file("stems");
  // The inner folder keeps the target from being empty, since some platforms let a move replace an
  // empty folder.
  fs::create_directories(cache / "v5_k-stems-fast_0" / "inside");
  EXPECT_THROW(write(cache, "k", FileType::stemsFast, 0, numberedPlanes(4, 10)), fs::filesystem_error);
  EXPECT_TRUE(fs::is_empty(folder.file("stems.tmp")));
}

// A link or a file left at the next temporary names is passed over, never written through: the
// file behind it keeps its bytes and the segment arrives whole.
TEST(StemSegmentFiles, ALinkAtATemporaryNameIsNeverWrittenThrough) {
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  const std::string name = segmentFileName("k", FileType::stemsFast, 0);
  // The temporary name in use shows in the failure of a move onto a folder.
  fs::create_directories(cache / name / "inside");
  fs::path used;
  try {
    write(cache, "k", FileType::stemsFast, 0, numberedPlanes(4, 10));
    FAIL() << "the move onto a folder succeeded";
  } catch (const fs::filesystem_error& error) {
    // The first path of the move's error is its source, the temporary file. Its name ends in a dot
    // and a number, from which the test works out the names to come.
    used = error.path1();
  }
  // The folder has done its work and must go, or the writes below would fail in the same way.
  fs::remove_all(cache / name);
  const std::string usedName = used.filename().string();
  const std::string stem = usedName.substr(0, usedName.rfind('.') + 1);
  const std::uint64_t number = std::stoull(usedName.substr(usedName.rfind('.') + 1));
  const fs::path victim = folder.file("victim.bin");
  const std::vector<std::uint8_t> kept(64, 0x2A);
  codec::testing::writeBytes(victim, kept);
  // The links take the next two numbers, so the writes below meet a symbolic link and a hard link.
  // Both lead to the victim, and opening either for writing would change its bytes.
  fs::create_symlink(victim, used.parent_path() / (stem + std::to_string(number + 1)));
  fs::create_hard_link(victim, used.parent_path() / (stem + std::to_string(number + 2)));

  for (int round = 0; round < 2; ++round) {
    write(cache, "k", FileType::stemsFast, 0, numberedPlanes(4, 10, static_cast<float>(round)));
    const auto segment = readStemSegment(cache, "k", 2, 0, true);
    ASSERT_TRUE(segment) << round;
    // Fast kind 2 is plane 2. The offset changes with the round, so the first round's file cannot
    // pass for the second's.
    EXPECT_EQ(segment->left, numberedPlanes(4, 10, static_cast<float>(round))[2]) << round;
  }
  EXPECT_EQ(codec::testing::readBytes(victim), kept);
  // The count of 2 is the victim and its planted hard link: the link was neither removed nor moved
  // into the cache.
  EXPECT_EQ(fs::hard_link_count(victim), 2u);
  // The status is taken without following links, so a symbolic link moved to the final name would
  // show here.
  EXPECT_EQ(fs::symlink_status(cache / name).type(), fs::file_type::regular);
}

// Three files share key and index, so kind and fast flag alone decide which one is read. The fast
// planes carry an offset of 0.5, which sets them apart from the full-rate ones.
TEST(StemSegmentFiles, AStemKindReadsItsPlanes) {
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  write(cache, "k", FileType::stems, 2, numberedPlanes(8, 100));
  write(cache, "k", FileType::stemsFast, 2, numberedPlanes(4, 50, 0.5f));
  write(cache, "k", FileType::mdxInstrumental, 2, numberedPlanes(4, 100));

  const auto drums = readStemSegment(cache, "k", 2, 2, false);
  ASSERT_TRUE(drums);
  EXPECT_EQ(drums->index, 2);
  EXPECT_EQ(drums->startFrame, 2 * 308700);
  EXPECT_EQ(drums->sampleRate, 44100);
  // Kind 2 is the third stereo pair, planes 4 and 5.
  EXPECT_EQ(drums->left, numberedPlanes(8, 100)[4]);
  EXPECT_EQ(drums->right, numberedPlanes(8, 100)[5]);

  const auto fast = readStemSegment(cache, "k", 2, 2, true);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->sampleRate, 22050);
  // 308700 frames at 22050 Hz is 14 s, the same moment as frame 617400 of the full-rate segment
  // above.
  EXPECT_EQ(fast->startFrame, 2 * 154350);
  EXPECT_EQ(fast->left, numberedPlanes(4, 50, 0.5f)[2]);
  // A fast stem has one plane, which serves as both channels.
  EXPECT_EQ(fast->right, fast->left);

  const auto instrumental = readStemSegment(cache, "k", 5, 2, false);
  ASSERT_TRUE(instrumental);
  EXPECT_EQ(instrumental->left, numberedPlanes(4, 100)[2]);
  EXPECT_FALSE(readStemSegment(cache, "k", 4, 2, false));  // no vocals file written

  struct Case {
    std::int32_t kind;
    std::int32_t index;
    bool fast;
  };
  // No file type serves these kinds and flags, and the last case has a usable kind but a negative
  // index. The existence check must agree with the reader on each.
  for (const Case& c : {Case{4, 2, true}, Case{5, 2, true}, Case{6, 2, false}, Case{0, -1, false}}) {
    EXPECT_FALSE(readStemSegment(cache, "k", c.kind, c.index, c.fast)) << c.kind;
    EXPECT_FALSE(segmentFileExists(cache, "k", c.kind, c.index, c.fast)) << c.kind;
  }
  EXPECT_TRUE(segmentFileExists(cache, "k", 3, 2, false));
  EXPECT_TRUE(segmentFileExists(cache, "k", 3, 2, true));
  EXPECT_FALSE(segmentFileExists(cache, "k", 3, 1, false));
}

// The frame count comes from the size alone, so a size that does not divide into whole frames, or
// gives too many, is refused. The last case divides evenly, 154351 frames of 16 bytes, and fails
// just for its length.
TEST(StemSegmentFiles, AFileThatCannotBeAWholeSegmentReadsAsNone) {
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  fs::create_directories(cache);
  struct Case {
    const char* what;
    FileType type;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"10 bytes", FileType::stems, 10},
      {"9 floats, not a multiple of 8 planes", FileType::stems, 36},
      {"2 bytes", FileType::stemsFast, 2},
      {"one frame more than a segment", FileType::stemsFast, 4 * 4 * (154350 + 1)},
  };
  for (const Case& c : cases) {
    const fs::path file = cache / segmentFileName("odd", c.type, 0);
    codec::testing::writeBytes(file, std::vector<std::uint8_t>(c.bytes, 0));
    EXPECT_FALSE(readStemSegment(cache, "odd", 0, 0, c.type == FileType::stemsFast)) << c.what;
    // Removed so that the next case meets its own file alone.
    fs::remove(file);
  }
}

// A track's last segment may be shorter than 308700 frames. Once segment 1 exists, segment 0 with
// its 1000 frames cannot be the last, so the reader takes it for half replaced and tries again.
TEST(StemSegmentFiles, AShortSegmentIsWholeOnlyWhileNoLaterSegmentExists) {
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  write(cache, "k", FileType::stems, 0, numberedPlanes(8, 1000));
  ASSERT_TRUE(readStemSegment(cache, "k", 0, 0, false));
  write(cache, "k", FileType::stems, 1, numberedPlanes(8, 1000));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(readStemSegment(cache, "k", 0, 0, false));
  // Three attempts have two pauses of 50 ms between them, so at least 100 ms pass before the
  // reader gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));  // three attempts
  EXPECT_TRUE(readStemSegment(cache, "k", 0, 1, false));  // the last one may be short
}

// The clean-up goes by exact key and index: the fast file of segment 5, the MDX file of segment 4
// and the other key's legacy file must all survive. The legacy files hold three arbitrary bytes,
// so removal does not depend on readable contents.
TEST(StemSegmentFiles, AWholeSegmentReplacesItsFastAndLegacyFilesOnly) {
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  write(cache, "k", FileType::stemsFast, 4, numberedPlanes(4, 10));
  write(cache, "k", FileType::stemsFast, 5, numberedPlanes(4, 10));
  write(cache, "k", FileType::mdxVocals, 4, numberedPlanes(4, 10));
  codec::testing::writeBytes(cache / legacySegmentFileName("k", 4), {1, 2, 3});
  codec::testing::writeBytes(cache / legacySegmentFileName("other", 4), {1, 2, 3});
  write(cache, "k", FileType::stems, 4, numberedPlanes(8, 10));
  EXPECT_FALSE(fs::exists(cache / "v5_k-stems-fast_4"));
  EXPECT_FALSE(fs::exists(cache / "v4_k_4.aac"));
  EXPECT_TRUE(fs::exists(cache / "v5_k-stems-fast_5"));
  EXPECT_TRUE(fs::exists(cache / "v5_k-mdx-vocals_4"));
  EXPECT_TRUE(fs::exists(cache / "v4_other_4.aac"));
}

// The earlier layout's files counted their segments at the rate a track's record gave, and carry no
// rate: they are never read as segments of the present layout, go with the key's other files, and
// no key keeps them from the cache's trim.
TEST(StemSegmentFiles, FilesOfTheEarlierLayoutAreNeverRead) {
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  write(cache, "k", FileType::stems, 4, numberedPlanes(8, 10));
  const fs::path present = cache / segmentFileName("k", FileType::stems, 4);
  // The copies have the bytes of a file that reads well, so nothing but the name can make the
  // reader refuse them.
  for (const char* name : {"v4_k_0", "v4_k-stems-fast_0", "v4_k-mdx-vocals_0"}) fs::copy_file(present, cache / name);
  for (const std::int32_t kind : {0, 1, 4}) {
    EXPECT_FALSE(segmentFileExists(cache, "k", kind, 0, false)) << kind;
    EXPECT_FALSE(readStemSegment(cache, "k", kind, 0, false)) << kind;
  }
  EXPECT_FALSE(segmentFileExists(cache, "k", 0, 0, true));
  EXPECT_TRUE(segmentFileExists(cache, "k", 0, 4, false));
  // The name still parses to its key, although the reader does not use the file.
  EXPECT_EQ(parseSegmentFileName("v4_k-mdx-vocals_0"), "k");
  EXPECT_TRUE(isEarlierLayoutFileName("v4_k_0"));
  // The legacy container's name has the same prefix but ends in ".aac", which keeps it out of the
  // earlier layout.
  EXPECT_FALSE(isEarlierLayoutFileName(legacySegmentFileName("k", 0)));
  EXPECT_FALSE(isEarlierLayoutFileName(present.filename().string()));

  // The four files hold 320 bytes each. The three old ones go although their key is kept; the
  // present one stays even with the total still above the limit of 100.
  const CacheTrim trim = trimCache(cache, 100, {"k"});
  // Compared as a set, because the copies are made at nearly the same time and their order of age
  // is not fixed.
  EXPECT_EQ(std::set<std::string>(trim.removed.begin(), trim.removed.end()),
            (std::set<std::string>{"v4_k_0", "v4_k-stems-fast_0", "v4_k-mdx-vocals_0"}));
  EXPECT_TRUE(fs::exists(present));
}

TEST(StemSegmentFiles, AReaderMeetingRewritesGetsOneWholeVersion) {
  TempFolder folder;
  const fs::path cache = folder.file("stems");
  // Written before the thread starts, so the reader has a file to find from its first pass.
  write(cache, "k", FileType::mdxVocals, 0, numberedPlanes(4, 20000, 0.0f));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int round = 0;
    while (!stop.load()) {
      // Two versions of different lengths: a reader that mixed them would see the wrong size or
      // samples of both.
      const int frames = round % 2 == 0 ? 30000 : 20000;
      write(cache, "k", FileType::mdxVocals, 0, numberedPlanes(4, frames, round % 2 == 0 ? 0.25f : 0.0f));
      ++round;
    }
  });
  int whole = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    const auto segment = readStemSegment(cache, "k", 4, 0, false);
    // A read may give none while the file is being replaced; that is allowed, and the count at the
    // end makes sure some reads succeeded.
    if (!segment) continue;
    ++whole;
    const bool longer = segment->left.size() == 30000;
    // The length tells which version was read, and every sample must then belong to it. Kind 4 is
    // planes 0 and 1.
    ASSERT_EQ(segment->left, numberedPlanes(4, longer ? 30000 : 20000, longer ? 0.25f : 0.0f)[0]);
    ASSERT_EQ(segment->right, numberedPlanes(4, longer ? 30000 : 20000, longer ? 0.25f : 0.0f)[1]);
  }
  // The writer loops until it sees the flag, so it must be set before the join.
  stop = true;
  writer.join();
  EXPECT_GT(whole, 0);
}

}  // namespace
}  // namespace tessaro::audio_engine::stems
