/*
 * Feeds synthetic noise, tones and silence through WaveformAnalyzerFast and checks the frames that
 * arrive in its WaveformData. The usual path is pushSamples, then finish, then trackValues,
 * because finish brings out the frames still held in the time window and smooths track 2. Tracks
 * 1, 2 and 3 carry the beats, melody and third values; track 0 grows along with them but receives
 * no values. Expected frame counts follow from the analysis in pairs: one FFT length plus a hop
 * for the first pair, two hops for each further pair.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "analysis/vesk/waveform/waveform_analyzer_fast.h"

namespace Vesk::flow {
namespace {

// The fixed default seed makes two calls with equal arguments return the same samples, so tests
// can compare separate analyzer runs exactly.
std::vector<float> noise(std::size_t count, float level, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-level, level);
  std::vector<float> out(count);
  for (auto& v : out) v = uniform(random);
  return out;
}

// Returns a copy, so a later in-place change of the track, such as the smoothing in finish, does
// not reach values taken earlier. The set flags are dropped.
std::vector<float> trackValues(const WaveformData& data, int track) {
  std::vector<float> out;
  for (std::int32_t i = 0; i < data.tracks[track].size(); ++i) out.push_back(data.tracks[track].at(i).value);
  return out;
}

TEST(WaveformAnalyzer, FftSizeFollowsTheSampleRate) {
  const struct {
    int rate;
    // The size doubles or halves until the scaled rate lies between 30000 and 60000, which keeps
    // the time span of a frame similar. For 8000 Hz two halvings give 1024 at a scaled rate of
    // 32000; for 192000 Hz two doublings give 16384 at 48000.
    int size;
  } cases[] = {{44100, 4096}, {48000, 4096}, {22050, 2048}, {11025, 1024}, {8000, 1024}, {88200, 8192}, {96000, 8192}, {192000, 16384}};
  for (const auto& c : cases) {
    WaveformAnalyzerFast analyzer(c.rate);
    EXPECT_EQ(analyzer.fftSize(), c.size) << c.rate;
    const auto data = analyzer.waveformData();
    EXPECT_EQ(data->hopSize, c.size / 4);
    EXPECT_EQ(data->sampleRate, c.rate);
    EXPECT_EQ(data->formatVersion, 2);
    EXPECT_EQ(data->track3Enabled, 1);
  }
}

TEST(WaveformAnalyzer, FrameCountAndFinish) {
  // 4096 + 1024 frames make the first pair; every further 2048 frames one more.
  const struct {
    int frames;
    int featureFrames;
  } cases[] = {{5119, 0}, {5120, 2}, {5120 + 2047, 2}, {5120 + 2048, 4}, {44100, 2 * ((44100 - 5120) / 2048 + 1)}};
  // For 44100 frames, (44100 - 5120) / 2048 is 19 in integer division, so 20 pairs give 40 feature
  // frames. With 5119 frames no spectrum exists and finish must not invent any.
  for (const auto& c : cases) {
    WaveformAnalyzerFast analyzer(44100);
    const auto samples = noise(static_cast<std::size_t>(c.frames), 0.5f);
    analyzer.pushSamples(samples.data(), 1, c.frames);
    const auto data = analyzer.waveformData();
    // The data object is shared with the analyzer, so the pointer taken before finish sees the
    // flag change from 0 to 1.
    EXPECT_EQ(data->complete.load(), 0);
    analyzer.finish();
    EXPECT_EQ(data->complete.load(), 1);
    EXPECT_EQ(data->totalSamples, static_cast<std::uint64_t>(c.frames));
    for (int t = 0; t < 4; ++t) EXPECT_EQ(data->tracks[t].size(), c.featureFrames) << c.frames << " track " << t;
    if (c.featureFrames > 0) {
      // Track 0 has entries only because writeFrame grows the tracks together; its set flag tells
      // such an empty entry from a computed value of 0.
      EXPECT_FALSE(data->tracks[0].at(0).set);
      EXPECT_TRUE(data->tracks[1].at(0).set);
      EXPECT_TRUE(data->tracks[3].at(c.featureFrames - 1).set);
    }
  }
}

TEST(WaveformAnalyzer, BlockSizesDoNotChangeTheResult) {
  // 3 s crosses the queue compaction after 32768 consumed samples several times.
  const auto samples = noise(3 * 44100, 0.3f);
  WaveformAnalyzerFast whole(44100);
  whole.pushSamples(samples.data(), 1, static_cast<int>(samples.size()));
  whole.finish();
  WaveformAnalyzerFast pieces(44100);
  std::size_t fed = 0;
  // These pieces add up to 45197 samples. After the sixth one 20 pairs have been read, so 40960
  // samples are dropped and 4237 stay queued for the final push.
  for (int size : {1, 1023, 4096, 77, 9000, 31000}) {
    pieces.pushSamples(samples.data() + fed, 1, size);
    fed += static_cast<std::size_t>(size);
  }
  pieces.pushSamples(samples.data() + fed, 1, static_cast<int>(samples.size() - fed));
  pieces.finish();
  // Exact equality is intended: a pair must see the same samples wherever they lie in the queue,
  // so the arithmetic is identical.
  for (int t = 1; t < 4; ++t) EXPECT_EQ(trackValues(*whole.waveformData(), t), trackValues(*pieces.waveformData(), t)) << t;
}

TEST(WaveformAnalyzer, MelodyEdgesAndLevels) {
  // A 440 Hz tone over soft noise: a tonal peak above the smoothed spectrum is melody; noise alone
  // has none.
  auto samples = noise(2 * 44100, 0.05f);
  // At 44100 Hz a bin is about 10.77 Hz wide, which puts 440 Hz near bin 41, inside the range 32
  // to 70 where the melody weight is at its full 16.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += 0.4f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440.0 * i / 44100.0));
  WaveformAnalyzerFast analyzer(44100);
  analyzer.pushSamples(samples.data(), 1, static_cast<int>(samples.size()));
  analyzer.finish();
  const auto melody = trackValues(*analyzer.waveformData(), 2);
  const auto beats = trackValues(*analyzer.waveformData(), 1);
  const auto third = trackValues(*analyzer.waveformData(), 3);
  ASSERT_GT(melody.size(), 20u);
  // The first and last five frames hold an empty spectrum inside their window; smoothing spreads
  // only their neighbours' values into frames 4 and size - 5.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(melody[i], 0.0f) << i;
    EXPECT_EQ(melody[melody.size() - 1 - i], 0.0f) << i;
  }
  // Frame 4 is 0 before smoothing and receives a quarter of frame 5.
  EXPECT_GT(melody[4], 0.0f);
  double beatsSum = 0.0;
  double thirdSum = 0.0;
  for (std::size_t i = 5; i + 5 < melody.size(); ++i) {
    EXPECT_GT(melody[i], 0.0f) << i;
    EXPECT_TRUE(std::isfinite(beats[i]) && std::isfinite(melody[i]) && std::isfinite(third[i]));
    beatsSum += beats[i];
    thirdSum += third[i];
  }
  EXPECT_GT(beatsSum, 0.0);
  EXPECT_GT(thirdSum, 0.0);

  // This noise is ten times louder than the one under the tone. Melody depends on a peak standing
  // out from its surroundings, so loudness alone must not produce it.
  const auto onlyNoise = noise(2 * 44100, 0.5f);
  WaveformAnalyzerFast noiseAnalyzer(44100);
  noiseAnalyzer.pushSamples(onlyNoise.data(), 1, static_cast<int>(onlyNoise.size()));
  noiseAnalyzer.finish();
  double noiseMelody = 0.0;
  for (const float v : trackValues(*noiseAnalyzer.waveformData(), 2)) noiseMelody += v;
  double toneMelody = 0.0;
  for (const float v : melody) toneMelody += v;
  EXPECT_LT(noiseMelody, 0.01 * toneMelody);
}

TEST(WaveformAnalyzer, BeatsTrackRisesOnOnsets) {
  // Silence, then noise from 1 s on: the beats strength of the onset frame stands far above the
  // frames of the steady noise a second later.
  std::vector<float> samples(3 * 44100, 0.0f);
  const auto loud = noise(2 * 44100, 0.5f);
  std::copy(loud.begin(), loud.end(), samples.begin() + 44100);
  WaveformAnalyzerFast analyzer(44100);
  analyzer.pushSamples(samples.data(), 1, static_cast<int>(samples.size()));
  analyzer.finish();
  const auto beats = trackValues(*analyzer.waveformData(), 1);
  // One feature frame per hop of 1024 samples gives about 43.07 frames a second.
  const double framesPerSecond = 44100.0 / 1024.0;
  float onset = 0.0f;
  // The range covers frames 34 to 50. Frame 40 spans samples 40960 to 45055 and is the first to
  // contain the onset at 44100.
  for (auto i = static_cast<std::size_t>(0.8 * framesPerSecond); i < static_cast<std::size_t>(1.2 * framesPerSecond); ++i) onset = std::max(onset, beats[i]);
  const float steady = beats[static_cast<std::size_t>(2.2 * framesPerSecond)];
  // Frame 21 and the six frames after it end well before sample 44100, so its whole time window is
  // silent and the result is exactly 0.
  EXPECT_EQ(beats[static_cast<std::size_t>(0.5 * framesPerSecond)], 0.0f);
  EXPECT_GT(onset, 3.0f * steady);
}

TEST(WaveformAnalyzer, BadInputIsSilenced) {
  const int frames = 2 * 44100;
  const auto mono = noise(static_cast<std::size_t>(frames), 0.4f, 3);
  // Stereo: a NaN anywhere in a block silences that block.
  std::vector<float> stereo(2 * static_cast<std::size_t>(frames));
  // The analyzer adds the channels rather than averaging them, so half the level in each one
  // restores the mono signal.
  for (int i = 0; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = 0.5f * mono[static_cast<std::size_t>(i)];
  const int block = 20000;
  auto poisoned = stereo;
  poisoned[2 * (block + 5)] = std::numeric_limits<float>::quiet_NaN();
  auto zeroed = stereo;
  std::fill(zeroed.begin() + 2 * block, zeroed.begin() + 4 * block, 0.0f);
  const auto run = [&](const std::vector<float>& input) {
    WaveformAnalyzerFast analyzer(44100);
    // The push size must equal the zeroed range, because silencing works per call: the NaN at
    // frame 20005 lies in the second call, frames 20000 to 39999.
    for (int start = 0; start < frames; start += block) {
      analyzer.pushSamples(input.data() + 2 * start, 2, std::min(block, frames - start));
    }
    analyzer.finish();
    return trackValues(*analyzer.waveformData(), 1);
  };
  EXPECT_EQ(run(poisoned), run(zeroed));

  // Mono: the bad sample alone becomes 0.
  auto monoPoisoned = mono;
  monoPoisoned[30000] = std::numeric_limits<float>::quiet_NaN();
  auto monoZeroed = mono;
  monoZeroed[30000] = 0.0f;
  const auto runMono = [&](const std::vector<float>& input) {
    WaveformAnalyzerFast analyzer(44100);
    // Everything goes in with one call, so silencing the whole block instead of the one sample
    // would make the two runs differ.
    analyzer.pushSamples(input.data(), 1, frames);
    analyzer.finish();
    return trackValues(*analyzer.waveformData(), 1);
  };
  EXPECT_EQ(runMono(monoPoisoned), runMono(monoZeroed));
}

TEST(WaveformAnalyzer, IntegerAndFloatInputAgree) {
  const int frames = 44100;
  const auto values = noise(static_cast<std::size_t>(frames), 0.5f);
  std::vector<std::int16_t> pcm(values.size());
  std::vector<float> exact(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Values within 0.5 become at most 16384 in magnitude, which fits 16 bits. Dividing by 32768
    // is exact in float, so both inputs describe the same signal.
    pcm[i] = static_cast<std::int16_t>(std::lround(values[i] * 32768.0f));
    exact[i] = pcm[i] / 32768.0f;
  }
  WaveformAnalyzerFast fromPcm(44100);
  fromPcm.pushSamples(pcm.data(), 1, frames);
  fromPcm.finish();
  WaveformAnalyzerFast fromFloat(44100);
  fromFloat.pushSamples(exact.data(), 1, frames);
  fromFloat.finish();
  const auto a = trackValues(*fromPcm.waveformData(), 1);
  const auto b = trackValues(*fromFloat.waveformData(), 1);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-3 * (1.0 + b[i])) << i;
}

TEST(WaveformAnalyzer, FinishOnceAndIgnoredPushes) {
  const auto samples = noise(20000, 0.5f);
  WaveformAnalyzerFast analyzer(44100);
  // Zero frames and a negative channel count return before the queue or the frame total is
  // touched, so neither shows up in totalSamples below.
  analyzer.pushSamples(samples.data(), 1, 0);
  analyzer.pushSamples(samples.data(), -1, 100);
  analyzer.pushSamples(samples.data(), 1, 20000);
  analyzer.finish();
  const auto data = analyzer.waveformData();
  // Track 2 is the one finish rewrites in place, so a repeated finish would smooth it again if it
  // were not ignored.
  const auto before = trackValues(*data, 2);
  analyzer.pushSamples(samples.data(), 1, 20000);
  analyzer.finish();
  EXPECT_EQ(trackValues(*data, 2), before);
  EXPECT_EQ(data->totalSamples, 20000u);
}

TEST(WaveformAnalyzer, SettingsTableAndBeatParameter) {
  WaveformAnalyzerSettings settings;
  ASSERT_EQ(settings.parameters.size(), 20u);
  EXPECT_EQ(settings.parameters.front().name, "Beat Detect Param. 1");
  EXPECT_TRUE(settings.parameters.front().flag);
  EXPECT_EQ(settings.value(settings.parameters.front()), 0.89);
  for (std::size_t i = 1; i < settings.parameters.size(); ++i) EXPECT_FALSE(settings.parameters[i].flag);
  const auto* radius = settings.find("Melody XRay Max Radius");
  ASSERT_NE(radius, nullptr);
  EXPECT_EQ(radius->kind, WaveformAnalyzerSettings::Kind::Integer);
  // The default of 0 lies below the declared minimum of 1: value() reports the stored number
  // without clamping it.
  EXPECT_EQ(settings.value(*radius), 0.0);
  EXPECT_EQ(radius->minimum, 1.0);
  EXPECT_EQ(settings.value(*settings.find("Beats Light Angle")), 180.0);
  EXPECT_EQ(settings.find("Melody XRay Inner Glow Curve")->kind, WaveformAnalyzerSettings::Kind::Boolean);

  // A higher beat parameter raises the threshold the smoothed spectrum sets: lower beats values.
  const auto samples = noise(44100, 0.5f);
  const auto beatsSum = [&](double parameter) {
    WaveformAnalyzerFast analyzer(44100);
    // The parameter is read anew for each feature frame, so it has to be set before the first push
    // to apply to the whole run.
    analyzer.settings.beatDetectParam1 = parameter;
    analyzer.pushSamples(samples.data(), 1, 44100);
    analyzer.finish();
    double sum = 0.0;
    for (const float v : trackValues(*analyzer.waveformData(), 1)) sum += v;
    return sum;
  };
  EXPECT_GT(beatsSum(0.0), beatsSum(0.89));
  EXPECT_GT(beatsSum(0.89), beatsSum(2.0));
}

TEST(WaveformAnalyzer, LowRateSpectrumLength) {
  // 22050 Hz: hop 512, about 43 frames a second.
  const auto samples = noise(22050, 0.5f);
  WaveformAnalyzerFast analyzer(22050);
  analyzer.pushSamples(samples.data(), 1, 22050);
  analyzer.finish();
  EXPECT_EQ(analyzer.hopSize(), 512);
  // The first pair needs 2048 + 512 = 2560 samples and each further one 1024, which makes 20 pairs
  // and 40 frames.
  EXPECT_EQ(analyzer.waveformData()->tracks[1].size(), 2 * ((22050 - 2560) / 1024 + 1));
}

}  // namespace
}  // namespace Vesk::flow
