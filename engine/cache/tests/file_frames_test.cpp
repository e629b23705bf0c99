/*
 * Checks sources whose PCM is read straight from the file, without conversion. FileFrames copies
 * the part of a request that lies inside the file into two float planes and leaves the rest of
 * them as it was. Its mapped bytes appear in the memory report while it exists. Several
 * FileFrames, or several threads on one, can share an InPlaceReads, which counts every read but
 * keeps the first failure's message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache/exports/file_frames.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/core/memory/memory_report.h"

namespace tessaro::audio_engine::render::detail {
namespace {

namespace fs = std::filesystem;
namespace fixtures = codec::testing;

// The report covers the whole process, so the tests compare this figure with one taken earlier and
// not with zero.
std::int64_t mappedSourceBytes() {
  const auto report = core::memory::report({});
  return report.categories[static_cast<int>(core::memory::Category::sources)].mapped.current;
}

TEST(FileFrames, ReadsTheFilesFramesAndLeavesTheRestOfThePlanes) {
  fixtures::TempFolder folder;
  for (const int channels : {1, 2}) {
    const fs::path wav = fixtures::makeTone(folder.file("tone" + std::to_string(channels) + ".wav"), 44100, channels,
                                            0.5, {"-c:a", "pcm_s16le"});
    const auto file = codec::openPcmFile(wav.string(), 44100);
    ASSERT_TRUE(file);
    const auto reference = fixtures::ffmpegDecode(wav);
    // Taken after the file was opened, so the growth below is due to FileFrames alone.
    const std::int64_t before = mappedSourceBytes();
    auto statistics = std::make_shared<InPlaceReads>();
    {
      const FileFrames frames(file, wav.string(), 0, statistics);
      EXPECT_EQ(frames.frames(), file->frames());
      // Half a second is 22050 frames, so the stereo file adds 22050 * 4 = 88200 bytes.
      EXPECT_EQ(mappedSourceBytes(), before + file->frames() * static_cast<std::int64_t>(file->bytesPerFrame()));
      // From 100 before the start to 100 past the end: only the file's frames are written.
      const std::int64_t count = file->frames() + 200;
      std::vector<float> left(static_cast<std::size_t>(count), 7.0f), right(static_cast<std::size_t>(count), 7.0f);
      frames.read(-100, count, left.data(), right.data());
      // Plane index i + 100 holds file frame i. Index 99 is therefore frame -1, and index count -
      // 100 is the first frame past the end.
      EXPECT_EQ(left[99], 7.0f);
      EXPECT_EQ(left[static_cast<std::size_t>(count - 100)], 7.0f);
      for (std::int64_t i = 0; i < file->frames(); ++i) {
        const auto at = static_cast<std::size_t>(i * channels);
        ASSERT_EQ(left[static_cast<std::size_t>(i + 100)], reference[at]) << i;
        // With one channel the offset is 0, so the right plane must repeat the left one's sample;
        // with two it picks the second of the pair.
        ASSERT_EQ(right[static_cast<std::size_t>(i + 100)], reference[at + (channels - 1)]) << i;
      }
      EXPECT_FALSE(statistics->failed);
      EXPECT_EQ(statistics->reads, 1);
    }
    // The opened file is still held here, so the bytes must be given back by FileFrames itself.
    EXPECT_EQ(mappedSourceBytes(), before);
  }
}

TEST(FileFrames, AFileTruncatedDuringTheExportRecordsOnlyTheFirstFailure) {
  fixtures::TempFolder folder;
  const fs::path a = fixtures::makeTone(folder.file("a.wav"), 44100, 2, 0.5, {"-c:a", "pcm_s16le"});
  const fs::path b = fixtures::makeTone(folder.file("b.wav"), 44100, 2, 0.5, {"-c:a", "pcm_s16le"});
  auto statistics = std::make_shared<InPlaceReads>();
  // Both sources write to the same statistics, which is how a failure in the second one meets the
  // message already kept from the first.
  const FileFrames first(codec::openPcmFile(a.string(), 44100), a.string(), 0, statistics);
  const FileFrames second(codec::openPcmFile(b.string(), 44100), b.string(), 0, statistics);
  // The files are cut after opening, so both objects still expect 22050 frames while about half of
  // them are left.
  fs::resize_file(a, fs::file_size(a) / 2);
  fs::resize_file(b, fs::file_size(b) / 2);

  std::vector<float> left(30000, 7.0f), right(30000, 7.0f);
  first.read(-100, 30000, left.data(), right.data());
  EXPECT_EQ(left[20100], 0.0f);  // frame 20000: its bytes are no longer in the file, read as silence
  EXPECT_EQ(left[29999], 7.0f);  // past the frames the file had: not written
  second.read(0, 30000, left.data(), right.data());
  EXPECT_TRUE(statistics->failed);
  // The range is the one asked for, from -100 to -100 + 30000 = 29900, not cut to the frames of
  // the file. The message names a, although b failed as well.
  EXPECT_EQ(statistics->message, "cannot read " + a.string() +
                                     ": it changed on disk during the export (frames -100 to 29900 are no longer in "
                                     "the file)");
  // Failed reads are counted too.
  EXPECT_EQ(statistics->reads, 2);
}

TEST(FileFrames, ConcurrentFailuresRecordExactlyOneMessage) {
  fixtures::TempFolder folder;
  const fs::path a = fixtures::makeTone(folder.file("a.wav"), 44100, 2, 0.5, {"-c:a", "pcm_s16le"});
  auto statistics = std::make_shared<InPlaceReads>();
  const FileFrames frames(codec::openPcmFile(a.string(), 44100), a.string(), 0, statistics);
  // 100 bytes hold at most 25 frames of 4 bytes, so each read of 1000 frames below meets missing
  // ones, whatever its start.
  fs::resize_file(a, 100);
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      // Each thread has its own planes; the frames and the statistics are what they share.
      std::vector<float> left(1000), right(1000);
      for (int i = 0; i < 50; ++i) frames.read(t * 1000 + i, 1000, left.data(), right.data());
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(statistics->reads, 200);
  // Any of the 200 reads may fail first, so the frame range at the end of the message is not fixed
  // and is not compared.
  EXPECT_TRUE(statistics->message.starts_with("cannot read " + a.string() + ": it changed on disk"));
}

}  // namespace
}  // namespace tessaro::audio_engine::render::detail
