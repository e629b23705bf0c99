#include <cmath>

#include <gtest/gtest.h>

#include "effects/modules/modulation/chorus.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

struct Setting {
  const char* id;
  float value;
};

std::unique_ptr<Chorus> makeChorus(std::initializer_list<Setting> settings) {
  auto chorus = std::make_unique<Chorus>();
  for (const Setting& s : settings) testing::set(*chorus, s.id, s.value);
  chorus->prepare(kRate, 512);
  return chorus;
}

TEST(ChorusTest, AtAmountZeroTheInputPassesAndTheModuleSleepsAfterFiftyMilliseconds) {
  auto chorus = makeChorus({});
  std::vector<Channel> channels{testing::noise(2399, 0.5f, 1), testing::noise(2399, 0.5f, 2)};
  const std::vector<Channel> input = channels;
  testing::run(*chorus, channels);
  EXPECT_EQ(channels, input);
  EXPECT_FALSE(chorus->sleeping());
  std::vector<Channel> one{testing::noise(1), testing::noise(1)};
  testing::run(*chorus, one);
  EXPECT_TRUE(chorus->sleeping());
  // Woken later, it starts from empty lines: the first wet samples carry no old input.
  testing::set(*chorus, "amount", 100.0f);
  const Channel out = testing::runMono(*chorus, testing::constant(200, 0.0f));
  EXPECT_EQ(testing::peak(out), 0.0f);
}

TEST(ChorusTest, VoiceDelaysSweepFromTheBaseDelayOverTheDepth) {
  // Classic at its defaults: 5 ms base, 2 ms depth, 0.4 Hz. Over a cycle each voice's delay spans
  // [240, 336] samples; at width 100 the two voices are half a cycle apart, so their delays sum to
  // twice the base plus the depth.
  auto chorus = makeChorus({{"amount", 100.0f}, {"width", 100.0f}});
  double lowest = 1e9, highest = 0.0, largestSumError = 0.0;
  Channel block = testing::constant(64, 0.0f);
  for (int n = 0; n < int(2.6 * kRate); n += 64) {
    testing::runMono(*chorus, block, 64);
    lowest = std::min(lowest, chorus->voiceDelay(0));
    highest = std::max(highest, chorus->voiceDelay(0));
    if (n > 24000) largestSumError = std::max(largestSumError, std::fabs(chorus->voiceDelay(0) + chorus->voiceDelay(1) - 576.0));
  }
  EXPECT_NEAR(lowest, 240.0, 0.5);
  EXPECT_NEAR(highest, 336.0, 0.5);
  EXPECT_LT(largestSumError, 0.5);
}

TEST(ChorusTest, ClassicAtFullWidthPansItsVoicesHardLeftAndRight) {
  // A click on the left only: the left voice reads the left line and is panned left, so the right
  // output carries no wet signal.
  auto chorus = makeChorus({{"amount", 100.0f}, {"width", 100.0f}, {"depth", 0.0f}, {"lowcut", 20.0f}});
  std::vector<Channel> channels{testing::impulse(600), testing::constant(600, 0.0f)};
  testing::run(*chorus, channels);
  EXPECT_GT(testing::peak(channels[0], 200, 300), 0.1f);
  EXPECT_LT(testing::peak(channels[1]), 1e-6f);
}

TEST(ChorusTest, MonoFoldsBothPansIntoTheOneChannel) {
  auto mono = makeChorus({{"amount", 60.0f}, {"mode", 1.0f}});
  auto stereo = makeChorus({{"amount", 60.0f}, {"mode", 1.0f}});
  const Channel in = testing::noise(9600, 0.3f, 5);
  const Channel monoOut = testing::runMono(*mono, in);
  std::vector<Channel> pair{in, in};
  testing::run(*stereo, pair);
  const float dry = 1.0f - 0.6f / 2.0f;
  for (int i = 1000; i < 9600; i += 3) {
    const float x = in[std::size_t(i)];
    const float wetSum = (pair[0][std::size_t(i)] - x * dry) + (pair[1][std::size_t(i)] - x * dry);
    ASSERT_NEAR(monoOut[std::size_t(i)], x * dry + wetSum * 0.70710677f, 1e-5f) << i;
  }
}

TEST(ChorusTest, ACycleLocksThePhaseToTheBeat) {
  auto chorus = makeChorus({{"amount", 100.0f}, {"cycle", 2.0f}});
  Transport playing{kRate, 120.0, 3.0, true};
  testing::runMono(*chorus, testing::constant(8, 0.0f), 8, &playing);
  EXPECT_NEAR(chorus->mainPhase(), (3.0 + 8.0 / 24000.0) / 2.0, 1e-9);  // the first tick jumps there
  testing::runMono(*chorus, testing::constant(24000, 0.0f), 512, &playing);
  EXPECT_NEAR(chorus->mainPhase(), (playing.beatPosition) / 2.0, 1e-6);
  // A stopped transport: the phase follows only the beat position it is given (beat 10.5 is
  // phase 5.25, reached modulo whole cycles with a 250 ms correction).
  Transport stopped{kRate, 120.0, 10.5, false};
  testing::runMono(*chorus, testing::constant(144000, 0.0f), 512, &stopped);
  const double phase = chorus->mainPhase();
  EXPECT_NEAR(phase - std::floor(phase), 0.25, 1e-4);
  testing::runMono(*chorus, testing::constant(4800, 0.0f), 512, &stopped);
  EXPECT_NEAR(chorus->mainPhase(), phase, 1e-5);
}

TEST(ChorusTest, IntensityPresetsReplaceTheManualSettingsButNotTheTail) {
  auto chorus = makeChorus({{"intensity", 3.0f}, {"depth", 9.0f}, {"delay", 20.0f}});
  const Chorus::Settings s = chorus->currentSettings();
  EXPECT_EQ(s.depthMs, 3.0f);
  EXPECT_EQ(s.speedHz, 0.6f);
  EXPECT_EQ(s.delayMs, 7.0f);
  EXPECT_EQ(s.widthPercent, 100.0f);
  EXPECT_EQ(s.detuneCents, 12.0f);
  EXPECT_NEAR(chorus->tailSeconds(), 0.029, 1e-9);
}

TEST(ChorusTest, ANewLayoutCrossfadesToItsVoices) {
  auto chorus = makeChorus({{"amount", 100.0f}});
  EXPECT_EQ(chorus->activeVoiceCount(), 2);
  testing::runMono(*chorus, testing::sine(220.0, kRate, 4800));
  testing::set(*chorus, "mode", 2.0f);
  testing::set(*chorus, "voices", 5.0f);
  const Channel out = testing::runMono(*chorus, testing::sine(220.0, kRate, 4800, 0.5f, 2.0 * 3.14159265 * 220.0 * 4800 / kRate));
  EXPECT_EQ(chorus->activeVoiceCount(), 5);
  float largestStep = 0.0f;
  for (std::size_t i = 1; i < out.size(); ++i) largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 1]));
  EXPECT_LT(largestStep, 0.05f);
}

}  // namespace
}  // namespace tso
