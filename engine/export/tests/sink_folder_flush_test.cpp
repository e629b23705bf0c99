// The export sinks finish once their file is in place, also where the folder's flush after the
// rename fails: the finished file is the target's from the rename on, and a failure would tell the
// user that the target is as it was. The folder's flush is seen through the program's own fsync
// (tso_testing_folder_flushes).
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/export/sinks/file_sink.h"
#include "engine/export/sinks/partial_path.h"
#include "engine/video/export/mp4/mp4_sink.h"
#include "testing/folder-flushes/folder_flushes.h"

namespace {

namespace fs = std::filesystem;
namespace exporter = tessaro::audio_engine::exporter;
namespace video = tessaro::audio_engine::video;
namespace fixtures = tessaro::audio_engine::codec::testing;
using tessaro::testing::FolderFlushes;

constexpr std::size_t kFrames = 2048;

// The failure set in FolderFlushes is static and would outlast a test that ends early at a failed
// assertion, so TearDown clears it for whatever runs next.
class SinkFolderFlushFailure : public ::testing::Test {
 protected:
  void TearDown() override { FolderFlushes::failWith(0); }
  fixtures::TempFolder folder_;
};

TEST_F(SinkFolderFlushFailure, TheFileSinkFinishesOnceItsFileMoved) {
  const fs::path target = folder_.file("mix.wav");
  exporter::FileSink sink({target, 0, 16, 320}, 44100);
  const std::vector<float> block(2 * kFrames, 0.25f);
  for (int n = 0; n < 4; ++n) sink.writeInterleaved(block.data(), kFrames);
  // The failure is switched on only around finish, after all audio is written, so it meets the end
  // of the export and not the set-up or the writes.
  FolderFlushes::startWatching(target);
  FolderFlushes::failWith(EIO);
  EXPECT_NO_THROW(sink.finish());
  FolderFlushes::failWith(0);
  // Without a flush having been seen, the test would pass without the failure ever taking place.
  ASSERT_FALSE(FolderFlushes::seen().empty());
  // Four blocks of 2048 stereo frames give 2 * 4 * 2048 = 16384 samples, so the moved file is
  // complete and not just present.
  EXPECT_EQ(fixtures::ffmpegDecode(target).size(), 2 * 4 * kFrames);
  EXPECT_EQ(sink.outputBytes(), static_cast<std::int64_t>(fs::file_size(target)));
  // The temporary name must be gone as well, since the rename took it.
  EXPECT_FALSE(fs::exists(exporter::partialPath(target)));
}

// The same promise for the MP4 sink, which reports failure by its return value and error text
// where the file sink throws.
TEST_F(SinkFolderFlushFailure, TheMp4SinkFinishesOnceItsFileMoved) {
  const fs::path target = folder_.file("mix.mp4");
  video::Mp4SinkSettings settings;
  settings.output = target;
  settings.encoder.width = 320;
  settings.encoder.height = 180;
  settings.encoder.fps = 30;
  settings.sampleRate = 48000;
  std::string error;
  std::unique_ptr<video::FrameSink> sink = video::makeMp4Sink(settings, error);
  ASSERT_NE(sink, nullptr) << error;
  const std::vector<std::uint8_t> pixels(320 * 180 * 4, 200);
  // One video frame at 30 fps lasts 48000 / 30 = 1600 audio frames, so sound and picture stay
  // equally long.
  const std::vector<float> audio(2 * 1600, 0.25f);
  for (std::int64_t index = 0; index < 3; ++index) {
    ASSERT_TRUE(sink->writeAudio(audio.data(), 1600, error)) << error;
    video::VideoFrameView frame;
    frame.index = index;
    frame.timestampUs = std::llround(index * 1e6 / 30);
    // The duration is the difference of two rounded timestamps, not a rounded 1/30 s, so frames
    // meet without gaps or overlaps: starts of 0, 33333 and 66667 µs give durations of 33333,
    // 33334 and 33333.
    frame.durationUs = std::llround((index + 1) * 1e6 / 30) - frame.timestampUs;
    frame.seconds = frame.timestampUs / 1e6;
    frame.width = 320;
    frame.height = 180;
    frame.rgba = pixels.data();
    frame.rgbaStride = 320 * 4;
    ASSERT_TRUE(sink->writeVideo(frame, error)) << error;
  }
  FolderFlushes::startWatching(target);
  FolderFlushes::failWith(EIO);
  EXPECT_TRUE(sink->finish(error)) << error;
  FolderFlushes::failWith(0);
  ASSERT_FALSE(FolderFlushes::seen().empty());
  // One video and one audio stream; ffprobe can read them only from a properly finished file.
  EXPECT_EQ(fixtures::ffprobe({"-show_streams", target.string()}).at("streams").size(), 2u);
  EXPECT_FALSE(fs::exists(exporter::partialPath(target)));
}

}  // namespace
