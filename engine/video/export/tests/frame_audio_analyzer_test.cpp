#include "engine/video/export/analysis/frame_audio_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"

namespace video = tessaro::audio_engine::video;
namespace jsmath = tessaro::audio_engine::jsmath;
namespace corejs = tessaro::audio_engine::core::jsmath;

namespace {

// A block as the planner views it: both channels apart and interleaved.
struct Block {
  std::vector<float> left;
  std::vector<float> right;
  std::vector<float> interleaved;

  video::BlockViews views() const { return {true, left, right, interleaved}; }
};

Block blockOf(std::size_t frames, const std::function<double(std::size_t)>& leftAt,
              const std::function<double(std::size_t)>& rightAt) {
  Block block;
  for (std::size_t i = 0; i < frames; ++i) {
    block.left.push_back(static_cast<float>(leftAt(i)));
    block.right.push_back(static_cast<float>(rightAt(i)));
    block.interleaved.push_back(block.left.back());
    block.interleaved.push_back(block.right.back());
  }
  return block;
}

video::SettingsRecord settingsWith(double intensity, double blur) {
  video::SettingsRecord settings;
  settings.spectrumAnalyzerIntensity = intensity;
  settings.spectrumAnalyzerBlur = blur;
  return settings;
}

TEST(FrameAudioAnalyzer, LoudnessWeightsFollowTheTable) {
  const video::FrameAudioAnalyzer analyzer(44100, 1280, 720);
  const auto weightFor = [](double level) {
    return jsmath::fround(corejs::pow(10, (40 - static_cast<double>(jsmath::fround(level))) / 20));
  };
  EXPECT_EQ(analyzer.weights()[0], weightFor(98.792));  // extrapolated below 25 Hz
  const double f = 47 * 21.533203125;
  const double d = (f - 1000) / 250;
  EXPECT_EQ(analyzer.weights()[47], weightFor((1 - d) * 40.01 + d * 41.82));
  EXPECT_EQ(analyzer.weights()[1023], weightFor(100));  // 22 kHz lies past the table
  EXPECT_NEAR(analyzer.weights()[0], std::pow(10, -58.792 / 20), 1e-9);
}

TEST(FrameAudioAnalyzer, ASineAtABinCentreRisesToItsWeightedHeight) {
  video::FrameAudioAnalyzer analyzer(44100, 1280, 720);
  const Block sine = blockOf(
      2048, [](std::size_t i) { return std::sin(2 * std::numbers::pi * 47 * static_cast<double>(i) / 2048); },
      [](std::size_t) { return 0.0; });
  video::FrameAudio audio;
  for (int frame = 0; frame < 80; ++frame) analyzer.analyze(sine.views(), settingsWith(1, 0), true, audio);
  const double weight = analyzer.weights()[47];
  EXPECT_NEAR(audio.spectrumLeft[47], (20 * std::log10(0.5 * weight * 1.2) / 85 + 1) * 10, 1e-3);
  EXPECT_NEAR(audio.smoothedLeft[47], 0.5 * weight * 1.2, 1e-6);
  EXPECT_EQ(audio.spectrumRight[47], 0.0f);  // a silent channel shows nothing
  EXPECT_EQ(audio.spectrumLeft.size(), 1024u);
  EXPECT_NEAR(audio.level, (2 / std::numbers::pi * 0.5 + 1) / 2, 0.01);  // mean and peak of |x| over both
}

TEST(FrameAudioAnalyzer, SilenceDecaysToTheFloorAndShowsNothing) {
  video::FrameAudioAnalyzer analyzer(44100, 1280, 720);
  const Block loud = blockOf(2048, [](std::size_t i) { return (i % 7) / 7.0; }, [](std::size_t) { return 0.5; });
  const Block silent = blockOf(2048, [](std::size_t) { return 0.0; }, [](std::size_t) { return 0.0; });
  video::FrameAudio audio;
  analyzer.analyze(loud.views(), settingsWith(1, 7), true, audio);
  const float before = audio.smoothedLeft[10];
  analyzer.analyze(silent.views(), settingsWith(1, 7), true, audio);
  EXPECT_EQ(audio.smoothedLeft[10], jsmath::fround(before * 0.7));
  // The decay ends at the smallest single-precision value, where 0.7 of it rounds back to it.
  for (int frame = 0; frame < 400; ++frame) analyzer.analyze(silent.views(), settingsWith(1, 7), true, audio);
  EXPECT_EQ(audio.smoothedLeft[10], std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(audio.spectrumLeft[10], 0.0f);
  // A bar that is 0 is held at 1e-10.
  video::FrameAudioAnalyzer fresh(44100, 1280, 720);
  fresh.analyze(silent.views(), settingsWith(1, 7), true, audio);
  EXPECT_EQ(audio.smoothedLeft[10], jsmath::fround(1e-10));
  EXPECT_EQ(audio.spectrumLeft[10], 0.0f);
  EXPECT_EQ(audio.level, 0.0);
  EXPECT_EQ(audio.timeBytesLeft[0], 128);
}

TEST(FrameAudioAnalyzer, TheBlockLengthSetsTheTransformAndTheBinsFilled) {
  video::FrameAudioAnalyzer analyzer(44100, 1280, 720);
  const auto noise = [](std::size_t i) { return std::sin(static_cast<double>(i * i % 1013)); };
  const Block full = blockOf(2048, noise, noise);
  video::FrameAudioAnalyzer again(44100, 1280, 720);
  video::FrameAudio audio;
  video::FrameAudio repeated;
  analyzer.analyze(full.views(), settingsWith(1, 0), true, audio);
  again.analyze(full.views(), settingsWith(1, 0), true, repeated);
  EXPECT_GT(audio.smoothedLeft[1000], jsmath::fround(1e-10));
  // 1024 floats: a 512-point transform fills bins 0 to 255; the others keep their last spectrum.
  analyzer.analyze(blockOf(512, noise, noise).views(), settingsWith(1, 0), true, audio);
  again.analyze(full.views(), settingsWith(1, 0), true, repeated);
  EXPECT_EQ(audio.smoothedLeft[1000], repeated.smoothedLeft[1000]);
  EXPECT_EQ(audio.smoothedRight[256], repeated.smoothedRight[256]);
  EXPECT_NE(audio.smoothedLeft[100], repeated.smoothedLeft[100]);
  // A length that is no power of two reads past its end as NaN, which the bars take as silence.
  analyzer.analyze(blockOf(750, noise, noise).views(), settingsWith(1, 7), true, audio);
  for (float bar : audio.spectrumLeft) EXPECT_TRUE(std::isfinite(bar));
}

TEST(FrameAudioAnalyzer, TimeBytesAndSamplesFollowTheCurrentBlock) {
  video::FrameAudioAnalyzer analyzer(44100, 1280, 720);
  video::FrameAudio audio;
  const Block initial = blockOf(
      4096, [](std::size_t) { return 0.9; }, [](std::size_t) { return -0.9; });
  analyzer.analyze(initial.views(), settingsWith(1, 7), false, audio);
  EXPECT_EQ(audio.samplesLeft.size(), 4096u);
  EXPECT_EQ(audio.timeBytesLeft[0], 242);  // (0.9 + 1) x 127.5 + 0.5, rounded down
  EXPECT_EQ(audio.timeBytesRight[0], 13);
  // A shorter block: only its own samples count, not what the longer one left behind.
  const Block shorter = blockOf(
      1000, [](std::size_t i) { return i < 500 ? 0.0 : (i < 600 ? 1.5 : -1.0); }, [](std::size_t) { return 1.0; });
  analyzer.analyze(shorter.views(), settingsWith(1, 7), false, audio);
  EXPECT_EQ(audio.samplesLeft.size(), 1000u);
  EXPECT_EQ(audio.samplesRight[999], 1.0f);
  EXPECT_EQ(audio.timeBytesLeft[0], 63);    // 1.5 wraps
  EXPECT_EQ(audio.timeBytesLeft[100], 0);   // -1
  EXPECT_EQ(audio.timeBytesLeft[499], 0);
  EXPECT_EQ(audio.timeBytesLeft[500], 128);  // past the block: silence, not the old 0.9
  EXPECT_EQ(audio.timeBytesRight[0], 255);
  // Without audio the last block stays.
  analyzer.analyze({}, settingsWith(1, 7), true, audio);
  EXPECT_EQ(audio.samplesLeft.size(), 1000u);
  EXPECT_EQ(audio.timeBytesLeft[0], 63);
}

TEST(FrameAudioAnalyzer, TheBlurIsARaisedCosine) {
  std::array<float, 1024> bars{};
  bars[500] = 1;
  video::FrameAudioAnalyzer::blur(bars, 7);
  // Fifteen weights, 0 at both ends and 1 in the middle.
  EXPECT_EQ(bars[493], 0.0f);
  EXPECT_EQ(bars[507], 0.0f);
  EXPECT_EQ(bars[492], 0.0f);
  EXPECT_GT(bars[494], 0.0f);
  double total = 0;
  for (int i = 0; i < 15; ++i) total += corejs::cos((i - 7) / 7.0 * std::numbers::pi) * 0.5 + 0.5;
  EXPECT_FLOAT_EQ(bars[500], static_cast<float>(1 / total));
  EXPECT_FLOAT_EQ(bars[503], static_cast<float>((corejs::cos(3 / 7.0 * std::numbers::pi) * 0.5 + 0.5) / total));

  // A radius of 0 leaves the bars as they are instead of making them NaN; so do radii the kernel
  // cannot take.
  for (double radius : {0.0, -1.0, 0.25, std::nan(""), 600000.0}) {
    std::array<float, 1024> plain{};
    plain[3] = 2;
    video::FrameAudioAnalyzer::blur(plain, radius);
    EXPECT_EQ(plain[3], 2.0f) << radius;
    EXPECT_EQ(plain[4], 0.0f) << radius;
  }
  // A half radius has no whole positions to read.
  std::array<float, 1024> half{};
  half[10] = 1;
  video::FrameAudioAnalyzer::blur(half, 2.5);
  EXPECT_EQ(half[10], 0.0f);
}

}  // namespace
