/*
 * Checks the Resampler, which does its whole conversion in the constructor and then offers the
 * result through output() and outputFrames(). Longer signals are compared sample by sample with
 * ffmpeg's aresample filter, run on the same floats through raw files. Short, empty and uneven
 * inputs are checked against frame counts and values worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/codec/resample/resampler.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;

// An empty string means that the constructor accepted the arguments.
std::string failure(std::vector<std::vector<float>> input, int inputRate, int outputRate, int outputChannels) {
  try {
    Resampler resampler(std::move(input), inputRate, outputRate, outputChannels);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(Resampler, ChecksItsArgumentsInOrder) {
  const std::vector<float> plane(10, 0.5f);
  // The first three calls break several rules at once, so the message shows which check comes
  // first: missing input, then rates, then output channels, then input channels. The last two
  // calls show that the rate limit holds for input and output alike.
  EXPECT_EQ(failure({}, 0, 0, 0), "Input channels cannot be empty");
  EXPECT_EQ(failure({plane, plane, plane}, 0, 44100, 0), "Sample rates must be positive");
  EXPECT_EQ(failure({plane, plane, plane}, 44100, 44100, 0), "Output channels must be 1 or 2");
  EXPECT_EQ(failure({plane, plane, plane}, 44100, 48000, 2), "Input channels must be 1 or 2");
  EXPECT_EQ(failure({plane}, 44100, 0, 2), "Sample rates must be positive");
  EXPECT_EQ(failure({plane}, 538997873, 44100, 2), "Sample rates must be at most 768000");
  EXPECT_EQ(failure({plane}, 44100, 768001, 2), "Sample rates must be at most 768000");
}

TEST(Resampler, AShorterSecondPlaneReadsAsSilenceBeyondItsEnd) {
  // The short plane's storage holds loud samples past its end; none of them may reach the output.
  std::vector<float> left(1000, 0.25f);
  std::vector<float> right(1000, 0.5f);
  // Shrinking a vector keeps its buffer, so the old 0.5 samples still lie behind the ten valid
  // ones. The planes are then moved into place, because a copy would take only the ten and leave
  // nothing to catch a read past the end.
  right.resize(10);
  std::vector<std::vector<float>> input;
  input.push_back(std::move(left));
  input.push_back(std::move(right));
  Resampler resampler(std::move(input), 44100, 44100, 2);
  // The longer plane sets the length: 1000 frames, not 10.
  ASSERT_EQ(resampler.outputFrames(), 1000);
  const std::vector<float>& out = resampler.output()[1];
  for (std::size_t i = 100; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "frame " << i;
  EXPECT_NEAR(resampler.output()[0][500], 0.25f, 1e-6);
}

TEST(Resampler, AnEmptyPlaneGivesEmptyOutputs) {
  // This is one plane with no samples, which is accepted, unlike a list with no planes, which
  // throws.
  Resampler resampler({{}}, 48000, 44100, 2);
  EXPECT_EQ(resampler.outputFrames(), 0);
  ASSERT_EQ(resampler.output().size(), 2u);
  EXPECT_TRUE(resampler.output()[0].empty());
  EXPECT_TRUE(resampler.input().empty());
}

// The CLI's swresample with the same options converts the same samples to the same result.
std::vector<float> cliResample(const TempFolder& folder, const std::vector<float>& mono, int inputRate,
                               const std::string& filter) {
  const auto raw = folder.file("in.f32");
  std::vector<std::uint8_t> bytes(mono.size() * sizeof(float));
  std::memcpy(bytes.data(), mono.data(), bytes.size());
  testing::writeBytes(raw, bytes);
  const auto out = folder.file("out.f32");
  // Raw floats have no header, so rate and channel count must come before -i, as options of the
  // input.
  testing::ffmpeg({"-f", "f32le", "-ar", std::to_string(inputRate), "-ac", "1", "-i", raw.string(), "-af", filter,
                   "-f", "f32le", out.string()});
  const auto result = testing::readBytes(out);
  std::vector<float> samples(result.size() / sizeof(float));
  std::memcpy(samples.data(), result.data(), result.size());
  return samples;
}

std::vector<float> tone(int rate, int frames) {
  std::vector<float> samples(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) samples[static_cast<std::size_t>(i)] = 0.5f * std::sin(2 * M_PI * 440.0 * i / rate);
  return samples;
}

// Compares only the length both have in common, and an empty vector gives 0. A small result
// therefore proves a match only together with a check of the sizes.
double maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, double(std::fabs(a[i] - b[i])));
  return worst;
}

TEST(Resampler, DownsamplesWithSwresamplesDefaultsAndNoTrailingZeros) {
  TempFolder folder;
  const std::vector<float> input = tone(48000, 48000);
  const std::vector<float> reference = cliResample(folder, input, 48000, "aresample=44100");
  Resampler resampler({input}, 48000, 44100, 1);
  // The exact count matters here, since maxDifference would not notice extra zeros at the end.
  EXPECT_EQ(resampler.outputFrames(), static_cast<std::int64_t>(reference.size()));
  EXPECT_EQ(resampler.output()[0].size(), reference.size());
  EXPECT_LT(maxDifference(resampler.output()[0], reference), 1e-6);
  EXPECT_TRUE(resampler.input().empty());
}

TEST(Resampler, UpsamplesWithTheLongerFilterAndLowerCutoff) {
  TempFolder folder;
  const std::vector<float> input = tone(22050, 22050);
  const std::vector<float> tuned =
      cliResample(folder, input, 22050, "aresample=44100:filter_size=128:exact_rational=0:linear_interp=0:cutoff=0.475");
  const std::vector<float> defaults = cliResample(folder, input, 22050, "aresample=44100");
  Resampler resampler({input}, 22050, 44100, 1);
  EXPECT_LT(maxDifference(resampler.output()[0], tuned), 1e-6);
  // Shows that the tuned options change the result audibly to the test: if both filters gave
  // nearly the same samples, the match above would not tell them apart.
  EXPECT_GT(maxDifference(resampler.output()[0], defaults), 1e-4);
  EXPECT_EQ(resampler.outputFrames(), static_cast<std::int64_t>(tuned.size()));
}

TEST(Resampler, MonoReachesBothSidesThreeDecibelsDown) {
  std::vector<float> input(4410, 0.5f);
  Resampler resampler({input}, 44100, 44100, 2);
  ASSERT_EQ(resampler.outputFrames(), 4410);
  // 0.5 / sqrt(2) is about 0.3536, read in the middle of the signal, away from the filter's edges.
  EXPECT_NEAR(resampler.output()[0][2000], 0.5f / std::sqrt(2.0f), 1e-6);
  EXPECT_EQ(resampler.output()[0], resampler.output()[1]);
}

// An input shorter than swresample's filter used to stay in its delay line and come out as nothing
// (a short last stem segment then read as empty).
TEST(Resampler, AShortInputGivesAllItsFrames) {
  struct Case {
    int frames;
    int inputRate;
    int outputRate;
    std::int64_t outputFrames;
  };
  // The expected count is frames x outputRate / inputRate, rounded up: 30 x 44100 / 48000 = 27.56
  // gives 28, and 7 x 8000 / 384000 = 0.15 still gives 1.
  for (const Case& c : {Case{1, 22050, 44100, 2}, Case{50, 22050, 44100, 100}, Case{100, 22050, 44100, 200},
                        Case{30, 48000, 44100, 28}, Case{7, 384000, 8000, 1}, Case{500, 22050, 44100, 1000}}) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames " + std::to_string(c.inputRate) + " to " +
                 std::to_string(c.outputRate));
    Resampler resampler({std::vector<float>(static_cast<std::size_t>(c.frames), 0.25f)}, c.inputRate, c.outputRate,
                        2);
    ASSERT_EQ(resampler.outputFrames(), c.outputFrames);
    ASSERT_EQ(resampler.output()[0].size(), static_cast<std::size_t>(c.outputFrames));
    EXPECT_EQ(resampler.output()[0], resampler.output()[1]);
  }
}

TEST(Resampler, AShortInputKeepsItsSignal) {
  // 50 frames of a slow tone doubled in rate: every second output frame lies on an input frame.
  std::vector<float> input(50);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = 0.5f * std::sin(2 * M_PI * 300.0 * i / 22050);
  Resampler resampler({input}, 22050, 44100, 1);
  ASSERT_EQ(resampler.outputFrames(), 100);
  // Input frame 5 is compared with output frame 10, and frame 44 with 88. The first and last five
  // input frames are left out, where the filter reaches past the signal.
  for (std::size_t i = 5; i < 45; ++i) EXPECT_NEAR(resampler.output()[0][2 * i], input[i], 0.02) << "frame " << i;
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
