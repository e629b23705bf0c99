/*
 * Writes a stereo 440 Hz sine to a temporary file in each listed format, reads it back and
 * compares it with the source. The extension selects the format from JUCE's registered ones. The
 * file is removed when the test ends.
 */
#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace {

struct CodecCase {
  const char* extension;
  float tolerance;
};

void PrintTo(const CodecCase& codec, std::ostream* out) { *out << codec.extension; }

class JuceCodecRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(JuceCodecRoundTrip, WritesAndReadsBackASine) {
  const CodecCase codec = GetParam();
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  juce::AudioFormat* format = formats.findFormatForFileExtension(codec.extension);
  ASSERT_NE(format, nullptr) << codec.extension;

  constexpr int frames = 44100;
  juce::AudioBuffer<float> sine(2, frames);
  for (int i = 0; i < frames; ++i) {
    const float value = 0.5f * std::sin(2.0f * juce::MathConstants<float>::pi * 440.0f * float(i) / 44100.0f);
    sine.setSample(0, i, value);
    sine.setSample(1, i, -value);
  }

  juce::TemporaryFile file(juce::String(".") + codec.extension);
  {
    auto stream = file.getFile().createOutputStream();
    ASSERT_NE(stream, nullptr);
    // The index of the last quality option, or 0 for a format that offers none.
    const int quality = format->getQualityOptions().isEmpty() ? 0 : format->getQualityOptions().size() - 1;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), 44100.0, 2, 16, {}, quality));
    ASSERT_NE(writer, nullptr);
    // The writer owns the stream only once it exists, so release waits for the null check; a
    // failed creation leaves the stream to its unique_ptr.
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(sine, 0, frames));
  }

  std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file.getFile()));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->numChannels, 2u);
  EXPECT_NEAR(double(reader->lengthInSamples), double(frames), 2048.0);
  juce::AudioBuffer<float> back(2, frames);
  ASSERT_TRUE(reader->read(&back, 0, frames, 0, true, true));
  float worst = 0.0f;
  // Compares samples 4096 to 40003: a file 2048 samples short still ends at 42052, beyond this
  // range.
  for (int i = 4096; i < frames - 4096; ++i)
    worst = std::max(worst, std::abs(back.getSample(0, i) - sine.getSample(0, i)));
  EXPECT_LT(worst, codec.tolerance) << codec.extension;
}

// One 16-bit step is about 3.1e-5, so 1e-4 allows about three; ogg is lossy and gets 0.1.
INSTANTIATE_TEST_SUITE_P(SystemCodecs, JuceCodecRoundTrip,
                         ::testing::Values(CodecCase{"flac", 1e-4f}, CodecCase{"ogg", 0.1f}, CodecCase{"wav", 1e-4f}),
                         [](const auto& info) { return std::string(info.param.extension); });

}  // namespace
