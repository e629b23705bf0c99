/*
 * Checks that AudioStream, which decodes piece by piece and can seek, gives the same frames as
 * AudioDecoder's decode of the whole file. The helpers bring both to interleaved stereo, so that a
 * read can be compared with the same range of the whole decode. Further tests cover a packet the
 * decoder refuses, mono and six-channel sources, the frame count known from opening alone, and a
 * read error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/decoding/audio_stream.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/codec/tests/file_byte_source.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;

// Returns just the frames that were read: the buffer is first made for `count` stereo pairs, then
// cut to the number read() reports. A short read gives a shorter vector, and the end of the stream
// an empty one.
std::vector<float> readFrames(AudioStream& stream, std::uint64_t count) {
  std::vector<float> frames(2 * count);
  frames.resize(2 * stream.read(frames.data(), count));
  return frames;
}

// The whole decode's frames [first, first + count) as stereo pairs.
std::vector<float> wholeFrames(const AudioDecoder& whole, std::int64_t first, std::int64_t count) {
  std::vector<float> frames;
  const auto& planes = whole.planes();
  // Cut at the end of the decode, as a stream's last read is, so that the lengths still match
  // there.
  for (std::int64_t i = first; i < std::min<std::int64_t>(first + count, whole.frames()); ++i) {
    frames.push_back(planes[0][static_cast<std::size_t>(i)]);
    // A mono decode has one plane, which then serves for both sides.
    frames.push_back(planes[planes.size() > 1 ? 1 : 0][static_cast<std::size_t>(i)]);
  }
  return frames;
}

// Vectors of different length count as infinitely far apart, so a missing or extra frame fails
// under any tolerance.
double maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  double worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, double(std::fabs(a[i] - b[i])));
  return worst;
}

TEST(AudioStream, ReadsWhatTheWholeDecodeGivesFromTheStartAndAfterSeeks) {
  TempFolder folder;
  struct Case {
    const char* file;
    std::vector<std::string> encode;
    int rate;
    double tolerance;
  };
  // At the file's own rate the frames must be identical (tolerance 0). At 48000 Hz a small
  // difference is allowed, since after a seek the resampler starts again from another place than
  // in the whole decode.
  for (const Case& c : {Case{"a.flac", {"-c:a", "flac"}, 44100, 0}, Case{"a.flac", {"-c:a", "flac"}, 48000, 1e-5},
                        Case{"a.mp3", {"-c:a", "libmp3lame"}, 44100, 0}, Case{"a.mp3", {"-c:a", "libmp3lame"}, 48000, 1e-4}}) {
    const auto file = testing::makeTone(folder.file(c.file), 44100, 2, 2.0, c.encode);
    const AudioDecoder whole(file.string(), c.rate, {});
    AudioStream stream(file.string(), c.rate);
    EXPECT_LE(maxDifference(readFrames(stream, 3000), wholeFrames(whole, 0, 3000)), c.tolerance) << c.file << c.rate;
    // Inside the first quarter second: decoded again from the start.
    stream.seek(5000);
    EXPECT_LE(maxDifference(readFrames(stream, 2000), wholeFrames(whole, 5000, 2000)), c.tolerance) << c.file << c.rate;
    // Goes forward, back and forward again, to frames that are not packet starts. Frames are
    // counted at the output rate, as in the whole decode they are compared with.
    for (const std::int64_t frame : {std::int64_t{40000}, std::int64_t{23456}, std::int64_t{70001}}) {
      stream.seek(frame);
      EXPECT_LE(maxDifference(readFrames(stream, 4000), wholeFrames(whole, frame, 4000)), c.tolerance)
          << c.file << " at " << c.rate << " from " << frame;
    }
    // A short hop forward inside what is buffered, then back over what was read.
    stream.seek(74101);
    // The last read ended at 70001 + 4000 = 74001, so this seek skips just 100 frames. The next
    // one goes back 1100 frames from 75101.
    EXPECT_LE(maxDifference(readFrames(stream, 1000), wholeFrames(whole, 74101, 1000)), c.tolerance);
    stream.seek(74001);
    EXPECT_LE(maxDifference(readFrames(stream, 1000), wholeFrames(whole, 74001, 1000)), c.tolerance);
    // Past the end: what remains, then nothing.
    stream.seek(whole.frames() - 100);
    // 100 stereo frames remain, which is 200 floats; a further read gives none and does not fail.
    EXPECT_EQ(readFrames(stream, 1000).size(), 200u);
    EXPECT_EQ(readFrames(stream, 1000).size(), 0u);
  }
}

TEST(AudioStream, ARefusedPacketLeavesSilenceOfItsLength) {
  TempFolder folder;
  const testing::DamagedM4a fixture = testing::makeDamagedM4a(folder);
  const AudioDecoder reference(fixture.good.string(), 44100, {});
  AudioStream stream(fixture.bad.string(), 44100);
  std::vector<float> left;
  // An empty read is the only sign of the end, so the refused packet must not cause one. With 3000
  // frames a read, packets of 1024 also fall across the borders between reads.
  for (std::vector<float> frames = readFrames(stream, 3000); !frames.empty(); frames = readFrames(stream, 3000)) {
    for (std::size_t i = 0; i < frames.size(); i += 2) left.push_back(frames[i]);
  }
  // The helper returns a description of what is wrong, so a failed comparison with the empty
  // string prints the reason.
  EXPECT_EQ(testing::silenceInPlaceOfTheRefusedPacket(fixture, left, reference.planes()[0]), "");
}

TEST(AudioStream, ReadsTheFirstTwoChannelsAsStereo) {
  TempFolder folder;
  const auto mono = testing::makeTone(folder.file("mono.wav"), 44100, 1, 0.5, {"-c:a", "pcm_s16le"});
  AudioStream monoStream(mono.string(), 44100);
  const std::vector<float> pairs = readFrames(monoStream, 100);
  for (std::size_t i = 0; i < pairs.size(); i += 2) ASSERT_EQ(pairs[i], pairs[i + 1]);
  const auto six = folder.file("six.wav");
  // Each channel holds its own constant, so the values tell where a sample came from: exactly 0.1
  // and 0.2 mean that the other four channels were left out and not mixed in.
  testing::ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.1|0.2|0.3|0.4|0.5|0.6:s=44100:d=0.2", "-c:a", "pcm_f32le", six.string()});
  AudioStream sixStream(six.string(), 44100);
  const std::vector<float> first = readFrames(sixStream, 10);
  EXPECT_FLOAT_EQ(first[0], 0.1f);
  EXPECT_FLOAT_EQ(first[1], 0.2f);
}

TEST(AudioStream, CountsFramesFromTheDuration) {
  TempFolder folder;
  const std::uint32_t bytes = 1444000;  // 180.5 s of 8-bit mono at 8000 Hz
  std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                   1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a'};
  // Appends the data size, lowest byte first as WAV has it: 1444000 is 0x1608A0, giving A0 08 16
  // 00. The samples that follow are 0x80, silence in unsigned 8-bit audio.
  for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(bytes >> (8 * i)));
  wav.resize(wav.size() + bytes, 0x80);
  testing::writeBytes(folder.file("long.wav"), wav);
  const AudioStream stream(folder.file("long.wav").string(), 48000);
  // Nothing has been read yet, so the count comes from opening the file: 180.5 s * 48000 =
  // 8664000. The half second would show a duration rounded to whole seconds.
  EXPECT_EQ(stream.totalFrames(), 8664000);
}

TEST(AudioStream, AReadErrorIsNotTheEnd) {
  TempFolder folder;
  testing::makeTone(folder.file("failing-tone.flac"), 44100, 2, 1.0, {"-c:a", "flac"});
  streaming::installProviders(std::make_shared<testing::FolderStreamProvider>(folder.path()));
  AudioStream stream("tso-stream://test/failing-tone.flac", 44100);
  std::vector<float> frames(2 * 44100);
  // Opening stands outside the check, so it has to succeed and the error has to come from the
  // read. A short count instead would look like the end of the file.
  EXPECT_THROW(stream.read(frames.data(), 44100), std::runtime_error);
  streaming::installProviders(nullptr);
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
