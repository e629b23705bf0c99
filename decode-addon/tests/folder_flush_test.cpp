// Writes that put a new file in the place of the old one (a tag write, an encoder's close) succeed
// once the new file is in place, also where the folder's flush after the rename fails: the file the
// user asked for is there, and reporting a failure would tell the user it is not. The folder's flush
// is seen through the program's own fsync (tso_testing_folder_flushes).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "decode-addon/encoding/audio_encoder.h"
#include "decode-addon/tags/tag_reader.h"
#include "decode-addon/tags/tag_writer.h"
#include "fixture_files.h"
#include "testing/folder-flushes/folder_flushes.h"

namespace {

using tessaro::testing::FolderFlushes;

ino_t inodeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_ino;
}

class FolderFlushFailure : public ::testing::Test {
 protected:
  void TearDown() override { FolderFlushes::failWith(0); }
  fixtures::FixtureFolder folder_{"folder-flush-failure"};
};

TEST_F(FolderFlushFailure, ATagWriteThatPutItsNewFileInPlaceSucceeds) {
  const std::string track = folder_.generate("track.flac", "sine=frequency=440:duration=2", "-c:a flac");
  const ino_t before = inodeOf(track);
  AudioTags tags;
  tags.title = "Moved";
  // Larger than any padding: the tag grows, so the file is replaced by a new one.
  tags.coverArt.data.assign(300000, 0x5a);
  FolderFlushes::startWatching(track);
  FolderFlushes::failWith(EIO);
  std::string error;
  writeTagsToPath(track, tags, error, 4);
  FolderFlushes::failWith(0);
  EXPECT_EQ(error, "");
  ASSERT_FALSE(FolderFlushes::seen().empty());
  EXPECT_NE(inodeOf(track), before) << "the file was not replaced by a new one";
  std::string readError;
  const AudioTags read = readTagsFromPath(track, readError);
  EXPECT_EQ(read.title, "Moved");
  EXPECT_EQ(read.coverArt.data.size(), tags.coverArt.data.size());
}

TEST_F(FolderFlushFailure, AnEncoderThatPutItsFileInPlaceCloses) {
  for (const bool replaces : {false, true}) {
    const std::string output = folder_.path(replaces ? "replaced.wav" : "new.wav");
    if (replaces) folder_.generate("replaced.wav", "sine=frequency=440:duration=1", "-c:a pcm_s16le");
    AudioEncoder encoder(output, EncoderFormat::Wav, EncoderOptions{});
    ASSERT_TRUE(encoder.start()) << encoder.lastError();
    encoder.encode({std::vector<float>(44100, 0.25f), std::vector<float>(44100, -0.25f)});
    encoder.flush();
    FolderFlushes::startWatching(output);
    FolderFlushes::failWith(EIO);
    EXPECT_NO_THROW(encoder.close()) << replaces;
    FolderFlushes::failWith(0);
    ASSERT_FALSE(FolderFlushes::seen().empty()) << replaces;
    const std::vector<float> samples = fixtures::ffmpegSamples(output);
    ASSERT_EQ(samples.size(), 2u * 44100) << replaces;
    EXPECT_FLOAT_EQ(samples[1], -0.25f) << replaces;
  }
}

}  // namespace
