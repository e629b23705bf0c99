// Decoding at the lane rate from files the ffmpeg CLI makes: a file at another rate is read in
// chunks while its channels are resampled on threads of their own, and the result must not depend on
// where the chunks end.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "effects/foundation/audio_input/bounded_audio_input.h"
#include "effects/js/lane_rate_decoding.h"
#include "platform/os/processes/child_process.h"

namespace tessaro {
namespace {

// Two channels of tones that change every few hundred milliseconds (one channel for a mono file).
void makeFile(const juce::File& output, int rate, double seconds, int channels) {
  platform::os::ChildProcessOptions options;
  options.executable = "/usr/bin/ffmpeg";
  options.arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "aevalsrc=0.4*sin(2*PI*(220+55*floor(3*t))*t)|0.3*sin(2*PI*(330+40*floor(5*t))*t):s=" +
                           std::to_string(rate) + ":d=" + std::to_string(seconds),
                       "-ac", std::to_string(channels), output.getFullPathName().toStdString()};
  if (platform::os::ChildProcess::spawn(options).wait().code != 0)
    throw std::runtime_error("ffmpeg failed for " + output.getFullPathName().toStdString());
}

std::optional<juce::AudioBuffer<float>> decode(const juce::File& file, std::int64_t start,
                                               std::optional<std::int64_t> length, int chunkFrames) {
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  const std::unique_ptr<juce::AudioFormatReader> reader = createBoundedReader(formats, file);
  if (reader == nullptr) throw std::runtime_error("no reader for " + file.getFullPathName().toStdString());
  return decodeAtLaneRate(*reader, start, length, file.getSize(), chunkFrames);
}

void expectSameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
  ASSERT_EQ(a.getNumChannels(), b.getNumChannels());
  ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
  for (int c = 0; c < a.getNumChannels(); ++c)
    for (int i = 0; i < a.getNumSamples(); ++i)
      ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << "channel " << c << ", sample " << i;
}

TEST(LaneRateDecoding, ChunkedResamplingGivesTheResultOfOnePass) {
  struct Case {
    const char* suffix;
    int rate;
    int channels;
    std::int64_t start;
    std::optional<std::int64_t> length;
  };
  // Down from 48 and 96 kHz (the low-pass before the interpolation), up from 22.05 kHz (after it),
  // FLAC and WAV, mono, whole files and segments.
  const Case cases[] = {
      {".flac", 48000, 2, 0, std::nullopt},     {".wav", 96000, 2, 0, std::nullopt},
      {".wav", 22050, 1, 0, std::nullopt},      {".wav", 48000, 2, 12345, 60000},
      {".flac", 96000, 2, 40000, std::nullopt}, {".flac", 22050, 1, 777, 30001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz " << c.suffix << ", from " << c.start);
    const juce::TemporaryFile temporary(c.suffix);
    const juce::File file = temporary.getFile();
    makeFile(file, c.rate, 3.0, c.channels);
    const auto whole = decode(file, c.start, c.length, 1 << 30);
    ASSERT_TRUE(whole.has_value());
    ASSERT_GT(whole->getNumSamples(), 20000);
    for (const int chunk : {1000, 4099, 65536}) {
      SCOPED_TRACE(chunk);
      const auto chunked = decode(file, c.start, c.length, chunk);
      ASSERT_TRUE(chunked.has_value());
      expectSameSamples(*whole, *chunked);
    }
  }
}

}  // namespace
}  // namespace tessaro
