/*
 * Measures the phaser from outside, mostly by sending sines through it and comparing output level
 * with input level. The notch tests put the centre at a known frequency and expect near silence
 * there; the others check exact bypass, bounded feedback and a smooth change of notch count.
 * Settings are made before prepare, and a test that changes one later does so between two runs of
 * the same instance.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "effects/modules/modulation/phaser.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

struct Setting {
  const char* id;
  float value;
};

std::unique_ptr<Phaser> makePhaser(std::initializer_list<Setting> settings) {
  auto phaser = std::make_unique<Phaser>();
  for (const Setting& s : settings) testing::set(*phaser, s.id, s.value);
  phaser->prepare(kRate, 512);
  return phaser;
}

// Gives the steady gain at one frequency. The reset clears what an earlier measurement left
// behind, and only the second half of the half-second sine is compared, so the start-up transient
// doesn't count. Those 12000 samples hold whole cycles of the tones used here, for example 175 at
// 700 Hz.
double gainAt(Phaser& phaser, double hz, Transport* transport) {
  phaser.reset();
  const Channel in = testing::sine(hz, kRate, 24000, 0.25f);
  const Channel out = testing::runMono(phaser, in, 512, transport);
  return testing::rms(out, 12000, 24000) / testing::rms(in, 12000, 24000);
}

TEST(PhaserTest, AmountZeroLeavesTheSignalUntouched) {
  auto phaser = makePhaser({{"amount", 0.0f}});
  std::vector<Channel> channels{testing::noise(4096, 0.5f, 1), testing::noise(4096, 0.5f, 2)};
  const std::vector<Channel> input = channels;
  testing::run(*phaser, channels);
  EXPECT_EQ(channels, input);
}

TEST(PhaserTest, SixStagesAtTheCentreNotchItAndNegativePolarityPeaksThere) {
  // No sweep, no spacing: six stages at 700 Hz turn 700 Hz by three half-turns.
  for (float polarity : {0.0f, 1.0f}) {
    // Three half-turns leave the filtered signal opposite to the dry one, so the sum cancels.
    // Polarity 1 inverts it and the two add up to unity gain instead.
    auto phaser = makePhaser({{"range_oct", 0.0f}, {"spacing", 1.0f}, {"polarity", polarity}});
    const double gain = gainAt(*phaser, 700.0, nullptr);
    if (polarity < 0.5f)
      EXPECT_LT(testing::toDb(gain), -40.0);
    else
      EXPECT_NEAR(gain, 1.0, 1e-3);
  }
}

TEST(PhaserTest, TheLfoSweepsTheCentreItsRangeUpAndDown) {
  // Centre 1 kHz, one octave: the middle notch of six stages sits at 500 Hz on the beat and at
  // 2 kHz half a cycle on (where 500 Hz lies near, not in, the lowest notch).
  auto phaser = makePhaser({{"center_hz", 1000.0f}, {"range_oct", 1.0f}, {"spacing", 1.0f}, {"cycle", 1.0f}});
  // The third field sets the point in the LFO cycle: 0 puts the centre at 1000 / 2 = 500 Hz and
  // 0.5 at 1000 * 2 = 2000 Hz. Each tone is measured at both points, so a notch that stayed still
  // would fail.
  Transport onBeat{kRate, 120.0, 0.0, false};
  Transport halfWay{kRate, 120.0, 0.5, false};
  EXPECT_LT(testing::toDb(gainAt(*phaser, 500.0, &onBeat)), -40.0);
  EXPECT_GT(testing::toDb(gainAt(*phaser, 500.0, &halfWay)), -30.0);
  EXPECT_LT(testing::toDb(gainAt(*phaser, 2000.0, &halfWay)), -40.0);
  EXPECT_GT(testing::toDb(gainAt(*phaser, 2000.0, &onBeat)), -30.0);
}

TEST(PhaserTest, StrongFeedbackStaysBounded) {
  // Both signs are tried because they make the loop resonate at different frequencies.
  for (float feedback : {90.0f, -90.0f}) {
    auto phaser = makePhaser({{"feedback", feedback}, {"notches", 6.0f}});
    const Channel out = testing::runMono(*phaser, testing::noise(48000, 1.0f, 4));
    EXPECT_TRUE(testing::allFinite(out));
    EXPECT_LT(testing::peak(out), 4.0f) << feedback;
  }
}

TEST(PhaserTest, ANewNotchCountCrossfadesWithoutAStep) {
  auto phaser = makePhaser({{"range_oct", 0.0f}, {"notches", 1.0f}});
  const Channel in = testing::sine(300.0, kRate, 9600, 0.5f);
  // One continuous sine is cut in two, so the new notch count arrives mid-signal and the input
  // itself has no jump at the cut.
  Channel first(in.begin(), in.begin() + 4800);
  Channel second(in.begin() + 4800, in.end());
  first = testing::runMono(*phaser, first);
  testing::set(*phaser, "notches", 6.0f);
  second = testing::runMono(*phaser, second);
  float largestStep = 0.0f;
  for (std::size_t i = 1; i < second.size(); ++i) largestStep = std::max(largestStep, std::fabs(second[i] - second[i - 1]));
  // The steepest step of the input sine is 0.5 * 2 pi * 300 / 48000, about 0.0196; half as much
  // again, about 0.0295, is allowed for the crossfade.
  const float sineStep = float(0.5 * 2.0 * 3.14159265 * 300.0 / kRate) * 1.5f;
  EXPECT_LT(largestStep, sineStep);
  // The loop above starts inside the second run, so the join between the runs is checked here.
  EXPECT_LT(std::fabs(second[0] - first.back()), sineStep);
}

}  // namespace
}  // namespace tso
