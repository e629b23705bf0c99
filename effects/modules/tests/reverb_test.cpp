/*
 * Tests the reverb at two levels. The network tests set up the delay lines directly and compare
 * their lengths and per-pass losses with worked values. The module tests process noise, impulses
 * and silence, then check level, timing and reported state. In both, order matters: the network is
 * prepared and its lengths computed before damping is designed, and the module gets its settings
 * before prepare unless a test is about a change while running.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "effects/modules/delay_reverb/reverb.h"
#include "effects/modules/delay_reverb/reverb_network.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

struct Setting {
  const char* id;
  float value;
};

std::unique_ptr<Reverb> makeReverb(std::initializer_list<Setting> settings, double rate = 48000.0) {
  auto reverb = std::make_unique<Reverb>();
  for (const Setting& s : settings) testing::set(*reverb, s.id, s.value);
  reverb->prepare(rate, 512);
  return reverb;
}

// Returns the index of the first sample whose magnitude passes the threshold, or -1 if none does.
int firstAbove(const Channel& x, float threshold) {
  for (int i = 0; i < int(x.size()); ++i)
    if (std::fabs(x[std::size_t(i)]) > threshold) return i;
  return -1;
}

TEST(ReverbNetwork, TankLengthsAreIncreasingPrimesForTheRoomScale) {
  struct Case {
    double rate;
    double scale;
    std::vector<int> lengths;
  };
  // Lengths scale only roughly, because each has to be a prime: 541 / 1801 is 0.3004, not 0.3.
  // Distinct primes share no factor, which keeps the lines' echoes from falling together often.
  const Case cases[] = {
      {48000.0, 1.0, {1801, 2243, 2633, 3433, 3943, 5021, 5557, 7103}},
      {48000.0, 0.3, {541, 673, 797, 1031, 1181, 1511, 1667, 2129}},
      {48000.0, 1.6, {2879, 3593, 4201, 5471, 6299, 8039, 8887, 11351}},
      {44100.0, 1.0, {1657, 2063, 2417, 3163, 3617, 4621, 5099, 6521}},
      // Outside [0.3, 1.6] a scale behaves as the nearest bound.
      {48000.0, 0.05, {541, 673, 797, 1031, 1181, 1511, 1667, 2129}},
      {48000.0, 7.0, {2879, 3593, 4201, 5471, 6299, 8039, 8887, 11351}},
  };
  for (const Case& c : cases) {
    ReverbNetwork network;
    network.prepare(c.rate);
    network.computeDelayLengths(c.scale);
    std::vector<int> lengths;
    for (int k = 0; k < ReverbNetwork::kLines; ++k) lengths.push_back(network.tankLength(k));
    EXPECT_EQ(lengths, c.lengths) << c.rate << " " << c.scale;
  }
}

TEST(ReverbNetwork, DecayDesignMeetsItsThreeDecayTimes) {
  ReverbNetwork network;
  network.prepare(48000.0);
  // The lengths must be known first, since the loss a line needs on each pass depends on how long
  // that pass takes.
  network.computeDelayLengths(1.0);
  const float tail = 2.0f, body = 1.3f, air = 0.5f;
  network.designDamping(tail, body, air);
  for (int k = 0; k < ReverbNetwork::kLines; ++k) {
    const auto [gain, lowShelf, highShelf] = network.dampingTarget(k);
    const float d = -60.0f * float(network.tankLength(k)) / (48000.0f * tail);
    const float passDb = 20.0f * std::log10(gain);
    // The flat gain and the shelves add up in dB. Response point 1 is the middle, 0 the lows and 2
    // the highs; body 1.3 makes the lows last 1.3 times as long, so their loss is d / 1.3, and air
    // 0.5 doubles the loss of the highs.
    EXPECT_NEAR(passDb + network.shelfResponseDb(1, lowShelf, highShelf), d, 0.02f) << k;
    EXPECT_NEAR(passDb + network.shelfResponseDb(0, lowShelf, highShelf), d / body, 0.1f) << k;
    EXPECT_NEAR(passDb + network.shelfResponseDb(2, lowShelf, highShelf), d / air, 0.2f) << k;
  }
  // A full freeze asks for 1000 s with flat shelves: exactly flat, a small loss per pass.
  network.designDamping(1000.0f, 1.0f, 1.0f);
  for (int k = 0; k < ReverbNetwork::kLines; ++k) {
    const auto [gain, lowShelf, highShelf] = network.dampingTarget(k);
    EXPECT_EQ(lowShelf, 0.0f);
    EXPECT_EQ(highShelf, 0.0f);
    EXPECT_NEAR(20.0 * std::log10(gain), -60.0 * network.tankLength(k) / (48000.0 * 1000.0), 1e-4);
  }
}

TEST(ReverbTest, DefaultsPassTheDrySignalAndStayAsleep) {
  auto reverb = makeReverb({});
  std::vector<Channel> channels{testing::noise(9600, 0.5f, 1), testing::noise(9600, 0.5f, 2)};
  const std::vector<Channel> input = channels;
  testing::run(*reverb, channels);
  EXPECT_EQ(channels, input);
  // Even loud input must not wake the reverb at its default settings.
  EXPECT_TRUE(reverb->sleeping());
}

TEST(ReverbTest, MixLawsGiveTheirDryAndWetGains) {
  struct Case {
    float mix;
    bool crossfade;
    float dry, wet;
  };
  // Without crossfade the wet gain climbs to full at mix 0.5 while dry stays at 1, and only then
  // does dry fall. With crossfade the two trade at equal power: at 0.5 the squares of 0.7071 add
  // up to 1. A mix of -1 acts as 0.
  const Case cases[] = {
      {0.0f, false, 1.0f, 0.0f},       {0.25f, false, 1.0f, 0.70710678f}, {0.5f, false, 1.0f, 1.0f},
      {0.75f, false, 0.70710678f, 1.0f}, {1.0f, false, 0.0f, 1.0f},      {0.5f, true, 0.70710678f, 0.70710678f},
      {1.0f, true, 0.0f, 1.0f},        {-1.0f, true, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    // No expected gain is negative, so an output that is never written fails the check.
    float dry = -1.0f, wet = -1.0f;
    Reverb::mixLawGains(c.mix, c.crossfade, dry, wet);
    EXPECT_NEAR(dry, c.dry, 1e-6f) << c.mix << " " << c.crossfade;
    EXPECT_NEAR(wet, c.wet, 1e-6f) << c.mix << " " << c.crossfade;
  }
}

TEST(ReverbTest, AnImpulseDecaysAtTheTailTimeIntoADecorrelatedStereoTail) {
  // Motion is off and air is 1, so modulation and extra loss in the highs don't disturb the
  // measured slope.
  auto reverb = makeReverb({{"mix", 1.0f}, {"motion", 0.0f}, {"air", 1.0f}});
  const int n = 96000;
  std::vector<Channel> channels{testing::impulse(n), testing::impulse(n)};
  testing::run(*reverb, channels);
  const Channel& left = channels[0];
  const Channel& right = channels[1];
  EXPECT_EQ(left[0], 0.0f);  // mix 1: no dry signal, and at least one sample of pre-delay
  const double early = testing::rms(left, 9600, 14400);   // 0.2 to 0.3 s
  const double late = testing::rms(left, 57600, 62400);   // 1.2 to 1.3 s
  // The two windows lie one second apart, and a 1.5 s tail loses 60 / 1.5 = 40 dB in that time.
  EXPECT_NEAR(testing::toDb(late / early), -60.0 * 1.0 / 1.5, 3.0);
  double product = 0.0;
  for (int i = 9600; i < 48000; ++i) product += double(left[std::size_t(i)]) * right[std::size_t(i)];
  // The product sum is divided by both RMS levels and the 38400 samples summed, which gives a
  // correlation between -1 and 1 that doesn't depend on level.
  const double correlation = product / (testing::rms(left, 9600, 48000) * testing::rms(right, 9600, 48000) * 38400.0);
  EXPECT_LT(std::fabs(correlation), 0.5);
  EXPECT_DOUBLE_EQ(reverb->tailSeconds(), 1.5 * 1.5);
}

TEST(ReverbTest, ThePreDelayShiftsTheWetSignalAndNeverExceedsOneSecond) {
  const auto onset = [](float predelayMs) {
    auto reverb = makeReverb({{"mix", 1.0f}, {"predelay", predelayMs}, {"reflections", 1.0f}});
    return firstAbove(testing::runMono(*reverb, testing::impulse(4800)), 1e-9f);
  };
  // Taking the difference cancels the delay that the reverb has even without pre-delay: 10 ms at
  // 48 kHz is 480 samples.
  EXPECT_EQ(onset(10.0f) - onset(0.0f), 480);
  // This also rules out -1, the answer for no onset at all.
  EXPECT_GT(onset(0.0f), 0);

  auto reverb = makeReverb({{"predelay_beats", 1.0f}});
  EXPECT_DOUBLE_EQ(reverb->tailSeconds(), 0.5 + 2.25);  // 1 beat at 120 bpm before any block
  Transport slow{48000.0, 30.0, 0.0, false};
  // The tempo reaches the reverb with a processed block, so a short silent run has to come before
  // the tail is read again.
  testing::runMono(*reverb, testing::constant(64, 0.0f), 64, &slow);
  EXPECT_DOUBLE_EQ(reverb->tailSeconds(), 1.0 + 2.25);  // 2 s capped at 1 s
  Transport none{48000.0, 1.0, 0.0, false};
  testing::set(*reverb, "predelay", 40.0f);
  testing::runMono(*reverb, testing::constant(64, 0.0f), 64, &none);
  EXPECT_DOUBLE_EQ(reverb->tailSeconds(), 0.04 + 2.25);  // no usable tempo: the milliseconds
}

TEST(ReverbTest, FreezeStopsTheInputAndKeepsTheTailRinging) {
  auto reverb = makeReverb({{"mix", 1.0f}});
  // The tank must be filled before the freeze, because the frozen input lets nothing more in.
  testing::runMono(*reverb, testing::noise(4800, 0.5f, 5));
  testing::set(*reverb, "freeze", 1.0f);
  EXPECT_EQ(reverb->tailSeconds(), std::numeric_limits<double>::infinity());
  const Channel first = testing::runMono(*reverb, testing::constant(720, 0.0f));
  EXPECT_EQ(reverb->inputGain(), 0.0f);  // 15 ms
  const Channel later = testing::runMono(*reverb, testing::noise(144000, 0.5f, 6));
  const double atStart = testing::rms(later, 0, 4800);
  EXPECT_GT(atStart, 1e-3);
  // New noise goes in throughout, but with the input closed and mix 1 none of it should be heard.
  // At the 1000 s decay of a full freeze, 2.9 s cost under 0.2 dB, well inside the 3 dB allowed.
  EXPECT_NEAR(testing::toDb(testing::rms(later, 139200, 144000) / atStart), 0.0, 3.0);
}

TEST(ReverbTest, TheFilterTiltMovesTheCutsAndTheirResonance) {
  struct Case {
    float filter;
    float lowHz, lowQ, highHz, highQ;
  };
  // A negative tilt pulls the high cut down and a positive one pushes the low cut up, raising only
  // the moving cut's Q, from 0.7071 to 1.5071 at full tilt. At 0.02 either way both cuts rest at
  // their ends.
  const Case cases[] = {
      {-1.0f, 20.0f, 0.7071f, 200.0f, 1.5071f},
      {1.0f, 5000.0f, 1.5071f, 18000.0f, 0.7071f},
      {0.02f, 20.0f, 0.7071f, 18000.0f, 0.7071f},
      {-0.02f, 20.0f, 0.7071f, 18000.0f, 0.7071f},
  };
  for (const Case& c : cases) {
    auto reverb = makeReverb({{"mix", 0.5f}, {"filter", c.filter}});
    // The cuts are read after 0.2 s of audio, not straight after prepare.
    testing::runMono(*reverb, testing::noise(9600));
    EXPECT_NEAR(reverb->lowCutHz(), c.lowHz, c.lowHz * 1e-3f) << c.filter;
    EXPECT_NEAR(reverb->highCutHz(), c.highHz, c.highHz * 1e-3f) << c.filter;
    EXPECT_NEAR(reverb->lowCutQ(), c.lowQ, 1e-4f) << c.filter;
    EXPECT_NEAR(reverb->highCutQ(), c.highQ, 1e-4f) << c.filter;
  }
}

TEST(ReverbTest, OneChannelGetsTheDrySignalPlusHalfOfBothWetSides) {
  auto mono = makeReverb({{"mix", 0.3f}});
  auto stereo = makeReverb({{"mix", 0.3f}});
  const Channel in = testing::noise(9600, 0.3f, 8);
  const Channel monoOut = testing::runMono(*mono, in);
  std::vector<Channel> pair{in, in};
  testing::run(*stereo, pair);
  float dry = 0.0f, wet = 0.0f;
  Reverb::mixLawGains(0.3f, false, dry, wet);
  for (int i = 0; i < 9600; i += 5) {
    const float x = in[std::size_t(i)];
    // Subtracting x * dry from each stereo output leaves its wet part; half the sum of the two,
    // added to the dry signal, is what one channel must carry.
    const float expected = x * dry + ((pair[0][std::size_t(i)] - x * dry) + (pair[1][std::size_t(i)] - x * dry)) * 0.5f;
    ASSERT_NEAR(monoOut[std::size_t(i)], expected, 1e-6f) << i;
  }
}

TEST(ReverbTest, SleepsAfterTheTailAndRescalesAtOnceWhileAsleep) {
  auto reverb = makeReverb({{"mix", 1.0f}, {"tail", 0.2f}});
  testing::runMono(*reverb, testing::noise(2400));
  EXPECT_FALSE(reverb->sleeping());
  // Two seconds of silence are ten times the 0.2 s tail, enough for the reverb to fall asleep and
  // its output to become exactly 0.
  const Channel silence = testing::runMono(*reverb, testing::constant(96000, 0.0f));
  EXPECT_TRUE(reverb->sleeping());
  EXPECT_EQ(silence.back(), 0.0f);
  testing::set(*reverb, "scale", 0.3f);
  // A single 16-sample block is enough here: asleep, there is no sound to fade, so the new length
  // of 541 applies at once.
  testing::runMono(*reverb, testing::constant(16, 0.0f), 16);
  EXPECT_EQ(reverb->network().tankLength(0), 541);
}

TEST(ReverbTest, ARoomScaleChangeWhileAwakeFadesOutAndIn) {
  auto reverb = makeReverb({{"mix", 1.0f}});
  // Noise keeps the reverb awake, so unlike in the test above the new scale has to wait for a
  // fade-out.
  testing::runMono(*reverb, testing::noise(9600, 0.5f, 3));
  testing::set(*reverb, "scale", 1.6f);
  const Channel change = testing::runMono(*reverb, testing::noise(4800, 0.5f, 4));
  EXPECT_EQ(reverb->network().tankLength(0), 2879);
  // The fade-out reaches silence within 15 ms, then the new room fades in.
  EXPECT_LT(testing::peak(change, 720, 740), 1e-6f);
  // By 62.5 ms the new room must be audible again; without this check, staying silent after the
  // fade-out would pass.
  EXPECT_GT(testing::rms(change, 3000, 4800), 1e-3);
}

}  // namespace
}  // namespace tso
