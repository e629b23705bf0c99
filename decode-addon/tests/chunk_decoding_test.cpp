/*
 * Checks that a file decoded in pieces gives the same samples as one decoded in a single run.
 * AudioInformation supplies the frame table and the seek points, AudioPacketDecoder uses both to
 * decode a range of frames, and AudioDecoder provides the whole decode to compare with. The table
 * itself is held against ffprobe's output, so the decoding tests can rely on it. Two fixtures are
 * generated once and shared, and the last test covers how tables are cached by path and rate.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "decode-addon/decoding/audio_decoder.h"
#include "decode-addon/decoding/audio_packet_decoder.h"
#include "decode-addon/probing/audio_information.h"
#include "decode-addon/probing/information_cache.h"
#include "fixture_files.h"

namespace {

using fixtures::FixtureFolder;

struct ProbedFrame {
  std::int64_t pts;
  std::int64_t position;
  int size;
  int samples;
};

// The frame table as ffprobe reports it.
std::vector<ProbedFrame> probedFrames(const std::string& path) {
  std::istringstream lines(fixtures::commandOutput(
      "ffprobe -v error -select_streams a:0 -show_entries frame=pts,pkt_pos,pkt_size,nb_samples -of csv=p=0 '" + path + "'"));
  std::vector<ProbedFrame> frames;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string pts, position, size, samples;
    // The columns are told apart by position alone, so these reads must follow the order in which
    // ffprobe prints them. A field that is not a number makes the conversion below throw, which
    // fails the test.
    std::getline(fields, pts, ',');
    std::getline(fields, position, ',');
    std::getline(fields, size, ',');
    std::getline(fields, samples, ',');
    frames.push_back({std::stoll(pts), std::stoll(position), std::stoi(size), std::stoi(samples)});
  }
  return frames;
}

class ChunkDecodingTest : public ::testing::Test {
 protected:
  // The two source rates decide which tests resample: the FLAC file passes through unchanged at
  // 48000 and is converted at 44100, and the MP3 file the other way round.
  static void SetUpTestSuite() {
    folder_ = new FixtureFolder("chunk_decoding");
    const std::string source = "sine=frequency=997:duration=3,aformat=channel_layouts=stereo";
    mp3_ = folder_->generate("c.mp3", source, "-ar 44100 -c:a libmp3lame");
    flac_ = folder_->generate("c.flac", source, "-ar 48000 -c:a flac");
  }
  static void TearDownTestSuite() { delete folder_; }

  // A run of chunks of `chunkFrames` frames, concatenated.
  static std::vector<float> chunked(const std::string& path, int rate, int chunkFrames, int chunks,
                                    const AudioInformation& information) {
    std::vector<float> joined;
    for (int chunk = 0; chunk < chunks; ++chunk) {
      const int start = chunk * chunkFrames;
      // A new decoder for each chunk means that no codec or converter state carries over from the
      // chunk before. What is needed from earlier frames has to come through the seek point of the
      // chunk's first frame, such as frame 40 for chunk 2 of 20 frames.
      AudioPacketDecoder decoder(path, rate, 1);
      decoder.decodeFrameRange(start, chunkFrames, information.frames(), information.findSeekPoint(start));
      // Only the first channel is kept, so callers compare with channel 0 of the whole decode.
      joined.insert(joined.end(), decoder.planes()[0].begin(), decoder.planes()[0].end());
    }
    return joined;
  }

  static inline FixtureFolder* folder_ = nullptr;
  static inline std::string mp3_, flac_;
};

TEST_F(ChunkDecodingTest, TheFrameTableIsWhatFfprobeReports) {
  const AudioInformation information(flac_, 48000);
  const std::vector<ProbedFrame> expected = probedFrames(flac_);
  ASSERT_EQ(information.frames().size(), expected.size());
  std::int64_t total = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const FrameEntry& frame = information.frames()[i];
    EXPECT_EQ(frame.index, static_cast<std::int32_t>(i));
    EXPECT_EQ(frame.pts, expected[i].pts) << i;
    EXPECT_EQ(frame.byteOffset, expected[i].position) << i;
    EXPECT_EQ(frame.byteLength, expected[i].size) << i;
    EXPECT_EQ(frame.actualSamples, expected[i].samples) << i;
    EXPECT_EQ(frame.samples, frame.actualSamples) << i;  // same rate: nothing resampled
    EXPECT_TRUE(frame.seekable);
    total += frame.samples;
  }
  EXPECT_EQ(information.totalSamples(), total);
  // Without resampling and with a codec that keeps no state between frames, decoding can start at
  // any frame, so there is no seek point to find.
  EXPECT_EQ(information.findSeekPoint(10), nullptr);
  EXPECT_FALSE(information.codec().statefulCodec);
}

TEST_F(ChunkDecodingTest, ResampledTablesRecordTheirRestartPoints) {
  const AudioInformation information(flac_, 44100);
  const auto& frames = information.frames();
  EXPECT_NEAR(double(information.totalSamples()), 3.0 * 44100, 64);
  const SeekPoint* first = information.findSeekPoint(0);
  ASSERT_NE(first, nullptr);
  // Nothing precedes frame 0, so there is no history to feed the converter.
  EXPECT_EQ(first->historySamples, 0);
  EXPECT_EQ(first->inputSamplesBefore, 0);
  const SeekPoint* later = information.findSeekPoint(5);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->historySamples, AudioInformation::kHistorySamples);
  std::int64_t before = 0;
  // The sum takes actualSamples, which counts at the source rate. The samples field counts at the
  // output rate and would give a smaller total here, 44100 against 48000.
  for (int i = 0; i < 5; ++i) before += frames[static_cast<std::size_t>(i)].actualSamples;
  EXPECT_EQ(later->inputSamplesBefore, before);
}

TEST_F(ChunkDecodingTest, AdjacentChunksJoinIntoTheWholeDecode) {
  const std::string source = "sine=frequency=997:duration=3,aformat=channel_layouts=stereo";
  const std::string lowRate = folder_->generate("c32.mp3", source, "-ar 44100 -c:a libmp3lame -b:a 32k");
  const std::string vorbis = folder_->generate("c.ogg", source, "-ar 44100 -c:a libvorbis");
  const std::string aac = folder_->generate("c.m4a", source, "-ar 44100 -c:a aac");
  struct Case {
    std::string path;
    int rate;
    float tolerance;  // AAC's decoder state differs by rounding after a restart
  };
  for (const auto& [path, rate, tolerance] : {Case{mp3_, 48000, 1e-6f}, Case{mp3_, 44100, 1e-6f}, Case{lowRate, 44100, 1e-6f},
                                              Case{flac_, 44100, 1e-6f}, Case{vorbis, 48000, 1e-6f}, Case{aac, 44100, 1e-4f},
                                              Case{aac, 48000, 1e-4f}}) {
    const AudioInformation information(path, rate);
    const AudioDecoder whole(path, rate);
    const int chunkFrames = 20;
    // The division drops an incomplete last chunk: 126 frames would give 6 chunks and leave 6
    // frames out. The joined samples therefore normally end before the whole decode does.
    const int chunks = static_cast<int>(information.frames().size()) / chunkFrames;
    const std::vector<float> joined = chunked(path, rate, chunkFrames, chunks, information);
    const std::vector<float>& reference = whole.channelData()[0];
    // This has to stop the test on failure, because the span below would otherwise be read past
    // the end of the reference.
    ASSERT_LE(joined.size(), reference.size()) << path << " " << rate;
    const std::vector<float> span(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(joined.size()));
    EXPECT_LE(fixtures::maxDifference(joined, span), tolerance) << path << " " << rate;
  }
}

TEST_F(ChunkDecodingTest, EdgesOfTheTable) {
  const AudioInformation information(mp3_, 48000);
  const auto count = static_cast<std::int32_t>(information.frames().size());
  AudioPacketDecoder past(mp3_, 48000, 1);
  // A start equal to the frame count is one past the last index. The result is empty, with -1 as
  // its start, but still has one plane for each of the two channels.
  past.decodeFrameRange(count, 4, information.frames(), nullptr);
  EXPECT_EQ(past.samples(), 0);
  EXPECT_EQ(past.actualStartPts(), -1);
  EXPECT_EQ(past.planes().size(), 2u);

  AudioPacketDecoder single(mp3_, 48000, 1);
  // A length of 0 still lands on frame 3, so first and last time stamps are the same instead of
  // the -1 seen above.
  single.decodeFrameRange(3, 0, information.frames(), information.findSeekPoint(3));
  EXPECT_EQ(single.actualStartPts(), single.actualLastPts());
  EXPECT_EQ(single.actualStartPts(), information.frames()[3].pts);

  // The last chunk carries the decoder's delayed frames and the converter's tail.
  AudioPacketDecoder tail(mp3_, 48000, 1);
  tail.decodeFrameRange(count - 5, 5, information.frames(), information.findSeekPoint(count - 5));
  std::int64_t expected = 0;
  for (std::int32_t i = count - 5; i < count; ++i) expected += information.frames()[static_cast<std::size_t>(i)].samples;
  EXPECT_NEAR(double(tail.samples()), double(expected), 2);
}

TEST_F(ChunkDecodingTest, PtsRangesAtTheSourceRateNeedNoTable) {
  const AudioInformation information(flac_, 48000);
  const auto& frames = information.frames();
  AudioPacketDecoder decoder(flac_, 48000, 1);
  // Both bounds are inclusive: the time stamps of frames 10 and 19 select ten frames, as the sum
  // below counts them.
  decoder.decodePtsRange(frames[10].pts, frames[19].pts);
  EXPECT_EQ(decoder.actualStartPts(), frames[10].pts);
  EXPECT_EQ(decoder.actualLastPts(), frames[19].pts);
  std::int64_t expected = 0;
  for (int i = 10; i < 20; ++i) expected += frames[static_cast<std::size_t>(i)].samples;
  EXPECT_EQ(decoder.samples(), expected);
  const AudioDecoder whole(flac_, 48000);
  std::int64_t offset = 0;
  for (int i = 0; i < 10; ++i) offset += frames[static_cast<std::size_t>(i)].samples;
  const std::vector<float> span(whole.channelData()[1].begin() + offset, whole.channelData()[1].begin() + offset + expected);
  // Compared for exact equality, without a tolerance, since nothing is resampled. The offset is
  // the sample count of frames 0 to 9, which places the span in the whole decode.
  EXPECT_EQ(decoder.planes()[1], span);
}

TEST_F(ChunkDecodingTest, TheCacheNoticesAChangedFile) {
  const std::string path = folder_->path("changing.flac");
  std::filesystem::copy_file(flac_, path);
  const auto first = cachedInformation(path, 44100);
  EXPECT_EQ(cachedInformation(path, 44100), first);
  // Writes one second over the three-second file at the same path, so a table that was not rebuilt
  // would show too many frames.
  folder_->generate("changing.flac", "sine=duration=1", "-c:a flac");
  const auto second = cachedInformation(path, 44100);
  EXPECT_NE(second, first);
  // The first table is still read after its replacement, so a returned table has to outlive its
  // entry in the cache.
  EXPECT_LT(second->frames().size(), first->frames().size());

  // The ninth table drops the least recently used one.
  for (int rate = 8000; rate < 8000 + int(InformationCache::kCapacity); ++rate) cachedInformation(path, rate);
  // Looks the table up without building it. Calling cachedInformation here would make a new one
  // and hide that the old one was dropped.
  EXPECT_EQ(InformationCache::instance().findInformation(path, 44100), nullptr);
}

}  // namespace
