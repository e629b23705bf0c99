/*
 * Measures where the frequency shifter moves a sine and how much is left at the frequencies that
 * should be empty. A module is built by makeShifter, fed a one-second tone, and its output is
 * probed by amplitudeAt one frequency at a time. The expected level is the input amplitude of 0.5,
 * split where two components share it. Two tests compare samples exactly instead, because an idle
 * shifter must pass its input unchanged.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "effects/modules/modulation/freq_shifter.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

struct Setting {
  const char* id;
  float value;
};

// The rate is a parameter because the sideband test runs at 44.1, 48 and 96 kHz.
std::unique_ptr<FreqShifter> makeShifter(std::initializer_list<Setting> settings, double rate = 48000.0) {
  auto shifter = std::make_unique<FreqShifter>();
  for (const Setting& s : settings) testing::set(*shifter, s.id, s.value);
  shifter->prepare(rate, 512);
  return shifter;
}

// The amplitude of one frequency in the second half of x, by the Goertzel recurrence.
double amplitudeAt(const Channel& x, double hz, double rate) {
  // The first half is left out so that the start-up of the module does not count. For a one-second
  // signal the rest is half a second, in which every even whole frequency completes whole cycles,
  // so a strong neighbour such as 1100 Hz does not leak into a reading at 900 Hz.
  const int from = int(x.size()) / 2;
  const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = std::size_t(from); i < x.size(); ++i) {
    const double s0 = double(x[i]) + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = double(x.size()) - from;
  // Rounding can push the power of an absent frequency slightly below zero, which would make the
  // square root NaN. A sine of amplitude A sums to A x n / 2, hence the factor 2 / n.
  return 2.0 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)) / n;
}

TEST(FreqShifterTest, DefaultsLeaveTheSignalBitIdentical) {
  auto shifter = makeShifter({});
  std::vector<Channel> channels{testing::noise(4096, 0.5f, 1), testing::noise(4096, 0.5f, 2)};
  const std::vector<Channel> input = channels;
  testing::run(*shifter, channels);
  EXPECT_EQ(channels, input);
}

TEST(FreqShifterTest, ASineMovesByTheSetHertzWithItsImageSuppressed) {
  struct Case {
    double rate;
    float hz;
    double expected;
    double image;
  };
  // The image lies as far on the other side of 1000 Hz as the wanted tone: 100 Hz up gives 1100
  // and an image at 900. For a shift of 1000 Hz it would fall on 0 Hz, and the 0.0 skips that
  // check.
  const Case cases[] = {
      {48000.0, 100.0f, 1100.0, 900.0},   {48000.0, -300.0f, 700.0, 1300.0},
      {44100.0, 1000.0f, 2000.0, 0.0},    {96000.0, 100.0f, 1100.0, 900.0},
  };
  for (const Case& c : cases) {
    auto shifter = makeShifter({{"hz", c.hz}}, c.rate);
    const int n = int(c.rate);
    const Channel out = testing::runMono(*shifter, testing::sine(1000.0, c.rate, n, 0.5f));
    EXPECT_NEAR(amplitudeAt(out, c.expected, c.rate), 0.5, 0.01) << c.rate << " " << c.hz;
    EXPECT_LT(amplitudeAt(out, 1000.0, c.rate), 0.005) << c.rate << " " << c.hz;
    if (c.image > 0.0) {
      EXPECT_LT(amplitudeAt(out, c.image, c.rate), 0.005) << c.rate << " " << c.hz;
    }
  }
}

TEST(FreqShifterTest, BelowZeroMirrorsOrCutsWhatCrossesZeroHertz) {
  const auto folded = [](float fold) {
    auto shifter = makeShifter({{"hz", -1500.0f}, {"fold", fold}});
    // 1000 - 1500 = -500 Hz, which in a real signal is heard at 500 Hz. Both fold settings are
    // therefore read at the same frequency.
    const Channel out = testing::runMono(*shifter, testing::sine(1000.0, 48000.0, 48000, 0.5f));
    return amplitudeAt(out, 500.0, 48000.0);
  };
  const double mirrored = folded(0.0f);
  EXPECT_NEAR(mirrored, 0.5, 0.02);
  EXPECT_NEAR(testing::toDb(folded(1.0f) / mirrored), -15.0, 2.0);
}

TEST(FreqShifterTest, SpreadTurnsTheSecondChannelAgainstTheFirst) {
  struct Case {
    float spread;
    double left, right;  // the frequency each side moves to; 0 for both sidebands
  };
  // At spread 1 the second channel moves down by as much as the first moves up. At 0.5 it holds
  // both 1100 and 900 Hz, each at half the level, 0.25.
  const Case cases[] = {{0.0f, 1100.0, 1100.0}, {1.0f, 1100.0, 900.0}, {0.5f, 1100.0, 0.0}};
  for (const Case& c : cases) {
    auto shifter = makeShifter({{"hz", 100.0f}, {"spread", c.spread}});
    std::vector<Channel> channels{testing::sine(1000.0, 48000.0, 48000, 0.5f), testing::sine(1000.0, 48000.0, 48000, 0.5f)};
    testing::run(*shifter, channels);
    EXPECT_NEAR(amplitudeAt(channels[0], c.left, 48000.0), 0.5, 0.01) << c.spread;
    if (c.right > 0.0) {
      EXPECT_NEAR(amplitudeAt(channels[1], c.right, 48000.0), 0.5, 0.01) << c.spread;
    } else {
      EXPECT_NEAR(amplitudeAt(channels[1], 1100.0, 48000.0), 0.25, 0.01);
      EXPECT_NEAR(amplitudeAt(channels[1], 900.0, 48000.0), 0.25, 0.01);
    }
  }
}

TEST(FreqShifterTest, HalfMixIsEqualPowerAndZeroHertzFadesOut) {
  auto shifter = makeShifter({{"hz", 200.0f}, {"mix", 0.5f}});
  const Channel out = testing::runMono(*shifter, testing::sine(1000.0, 48000.0, 48000, 0.5f));
  EXPECT_NEAR(amplitudeAt(out, 1000.0, 48000.0), 0.5 * 0.70710678, 0.01);
  EXPECT_NEAR(amplitudeAt(out, 1200.0, 48000.0), 0.5 * 0.70710678, 0.01);
  // Back at 0 Hz the shift glides down (a 20 ms time constant, landing within 0.3 s) and the wet
  // path then fades out in 10 ms: the input passes again.
  testing::set(*shifter, "hz", 0.0f);
  // These 24000 samples last 0.5 s, longer than the glide and the fade together. The mix is still
  // at one half, so the exact match below shows that the wet path is really out and not just
  // unshifted.
  testing::runMono(*shifter, testing::noise(24000, 0.5f, 3));
  const Channel in = testing::noise(2048, 0.5f, 4);
  EXPECT_EQ(testing::runMono(*shifter, in), in);
}

}  // namespace
}  // namespace tso
