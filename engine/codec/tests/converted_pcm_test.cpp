/*
 * Checks that a PCM file converted to 44100 Hz in windows gives the samples of a decode of the
 * whole file. The reference in each comparison is an AudioDecoder run over the same file, and
 * equality is exact, with no tolerance. One ConvertedPcm serves all the windows of a file in turn,
 * so anything it keeps from one window to the next is tested as well. The last test covers the
 * files that open refuses, each with its reason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/pcm/converted_pcm.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;

// One PCM format to convert. Rate and channels describe the tone before encoding.
struct WindowCase {
  const char* file;
  int rate;
  int channels;  // of the tone made; the encoding may make more of them
  double seconds;
  std::vector<std::string> encode;
};

class ConvertedWindows : public ::testing::TestWithParam<WindowCase> {};

// Windows anywhere in the file, of any length, are the whole-file decode's frames bit for bit:
// at the start, across period and packet boundaries, in the middle, cut at the end, one after
// another and in any order.
TEST_P(ConvertedWindows, AreTheWholeDecodesFramesBitForBit) {
  TempFolder folder;
  const WindowCase& format = GetParam();
  const auto file = testing::makeTone(folder.file(format.file), format.rate, format.channels, format.seconds,
                                      format.encode);
  const AudioDecoder whole(file.string(), 44100, {});
  std::string reason;
  const auto pcm = ConvertedPcm::open(file.string(), 44100, &reason);
  // Stops here with the reason given by open, since everything below uses the pointer.
  ASSERT_NE(pcm, nullptr) << reason;
  ASSERT_EQ(pcm->frames(), whole.frames()) << format.file;
  // Taken from the opened file, not from the case: "48k-6.wav" starts from a stereo tone and its
  // encoding makes six channels.
  const int channels = pcm->channels();
  ASSERT_EQ(static_cast<std::size_t>(channels), whole.planes().size());
  const std::int64_t frames = pcm->frames();
  // The small windows follow the period of 48000 to 44100 Hz, where 160 input samples make 147
  // frames: {146, 2} straddles the first boundary and {147, 147} is exactly the second period.
  // {frames - 500, 1000} asks for 500 frames more than there are.
  std::vector<std::pair<std::int64_t, std::int64_t>> windows = {
      {0, 1}, {0, 3000}, {1, 147}, {146, 2}, {147, 147}, {1000, 65536}, {frames / 2, 1},
      {frames / 2 - 7, 4099}, {frames - 500, 1000}, {frames - 1, 1}, {0, frames}};
  // Read one after another as a render reads them, also with small gaps between them.
  for (std::int64_t first = 0; first < frames; first += 4099 + (first / 4099 % 3 == 0 ? 0 : 1000)) {
    // The starts run 0, 4099, 9198, 14297, 18396: the first two windows touch, then come two gaps
    // of 1000 frames, then two windows touch again.
    windows.emplace_back(first, 4099);
  }
  // The seed is the file's rate, so a failing window comes back on the next run.
  std::mt19937 random(static_cast<std::uint32_t>(format.rate));
  for (int i = 0; i < 12; ++i) {
    // The start is at most frames - 1, so at least one frame is expected from each window. Lengths
    // run from 1 to 20000 and may reach past the end.
    const std::int64_t first = static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(frames));
    windows.emplace_back(first, 1 + static_cast<std::int64_t>(random() % 20000));
  }
  for (const auto& [first, count] : windows) {
    const std::vector<std::vector<float>> planes = pcm->convert(first, count);
    // A window is cut at the end of the file, not padded: 1000 frames asked for at frames - 500
    // give 500.
    const std::int64_t expected = std::min(count, frames - first);
    ASSERT_EQ(planes.size(), static_cast<std::size_t>(channels));
    for (int channel = 0; channel < channels; ++channel) {
      const std::vector<float>& reference = whole.planes()[static_cast<std::size_t>(channel)];
      // Comparing whole vectors checks the length along with the values.
      const std::vector<float> wanted(reference.begin() + first, reference.begin() + first + expected);
      ASSERT_EQ(planes[static_cast<std::size_t>(channel)], wanted)
          << format.file << " frames " << first << " to " << first + count << ", channel " << channel;
    }
  }
  EXPECT_EQ(pcm->nonFiniteSamples(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertedWindows,
    ::testing::Values(WindowCase{"48k.wav", 48000, 2, 3.0, {"-c:a", "pcm_s16le"}},
                      WindowCase{"96k-s24.wav", 96000, 2, 2.0, {"-c:a", "pcm_s24le"}},
                      WindowCase{"22k-f32.wav", 22050, 1, 3.0, {"-c:a", "pcm_f32le"}},
                      WindowCase{"32k-u8.wav", 32000, 2, 2.0, {"-c:a", "pcm_u8"}},
                      WindowCase{"8k.wav", 8000, 1, 4.0, {"-c:a", "pcm_s16le"}},
                      WindowCase{"192k-s32.wav", 192000, 2, 1.0, {"-c:a", "pcm_s32le"}},
                      WindowCase{"88k-f64.wav", 88200, 2, 1.5, {"-c:a", "pcm_f64le"}},
                      // A period of 11014 input samples (44056 and 44100 share only 4).
                      WindowCase{"44056.wav", 44056, 2, 2.0, {"-c:a", "pcm_s16le"}},
                      WindowCase{"48k-6.wav", 48000, 2, 1.0, {"-ac", "6", "-c:a", "pcm_s16le"}},
                      WindowCase{"48k.aiff", 48000, 2, 2.0, {"-c:a", "pcm_s16be"}}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& c : name) c = (c == '.' || c == '-') ? '_' : c;
      return name;
    });

TEST(ConvertedPcm, SamplesThatAreNotNumbersComeOutAsTheWholeDecodeHasThem) {
  TempFolder folder;
  const auto file = folder.file("nan.wav");
  // log(-1) is not a number, which puts about 480 such samples behind the first second. The file
  // has to be floating point, because integer PCM cannot hold them. The escaped commas keep the
  // filter parser from ending the filter there.
  testing::ffmpeg({"-f", "lavfi", "-i", "aevalsrc=if(between(t\\,1\\,1.01)\\,log(-1)\\,0.5*sin(2*PI*440*t)):s=48000:d=2",
                   "-c:a", "pcm_f32le", file.string()});
  const AudioDecoder whole(file.string(), 44100, {});
  // Makes sure that the bad samples reached the file, or the test would compare two plain tones.
  ASSERT_GT(whole.nonFiniteSamples(), 0u);
  const auto pcm = ConvertedPcm::open(file.string(), 44100);
  ASSERT_NE(pcm, nullptr);
  // A NaN is not equal to itself, so this holds only if both sides deliver ordinary numbers in
  // those places.
  EXPECT_EQ(pcm->convert(0, pcm->frames()), whole.planes());
  EXPECT_EQ(pcm->nonFiniteSamples(), whole.nonFiniteSamples());
}

TEST(ConvertedPcm, LeavesToADecodeFromTheStartWhatItCannotConvertInWindows) {
  TempFolder folder;
  const auto wav = [&](const char* name, int rate) {
    return testing::makeTone(folder.file(name), rate, 2, 1.0, {"-c:a", "pcm_s16le"});
  };
  // An AIFF whose header promises a second more than the file holds.
  const auto cut = testing::makeTone(folder.file("cut.aiff"), 48000, 2, 2.0, {"-c:a", "pcm_s16be"});
  // Only the tail goes; the header still states the full length.
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  // 96001 and 44100 share no factor, so the period is 96001 input samples, above the limit. 4000
  // Hz has a period of only 40 samples and is refused for its rate alone; 8000 Hz is still
  // converted above.
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {wav("own.wav", 44100), "at that rate already"},
      {testing::makeTone(folder.file("tone.flac"), 48000, 2, 1.0, {"-c:a", "flac"}), "not PCM"},
      {wav("96001.wav", 96001), "a period of more than 65536 samples"},
      {wav("4k.wav", 4000), "a rate below 8000 Hz"},
      {cut, "its audio ends before its length"},
  };
  for (const auto& [file, expected] : cases) {
    std::string reason;
    EXPECT_EQ(ConvertedPcm::open(file.string(), 44100, &reason), nullptr) << file;
    EXPECT_EQ(reason, expected) << file;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
