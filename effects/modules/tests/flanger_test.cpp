/*
 * Checks the flanger against results that can be worked out by hand: with no sweep and no regen it
 * is a plain comb filter, so its echo must land on a known sample at a known level. The tests
 * build their module through makeFlanger, which applies the settings and then prepares it, and
 * feed it noise, impulses or a sine. In the impulse tests the position of the echo gives the delay
 * and its height gives the wet gain.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "effects/modules/modulation/flanger.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

// At this rate 1 ms is exactly 48 samples, the base of the echo positions below.
constexpr double kRate = 48000.0;

struct Setting {
  const char* id;
  float value;
};

std::unique_ptr<Flanger> makeFlanger(std::initializer_list<Setting> settings) {
  auto flanger = std::make_unique<Flanger>();
  for (const Setting& s : settings) testing::set(*flanger, s.id, s.value);
  flanger->prepare(kRate, 512);
  return flanger;
}

TEST(FlangerTest, DefaultsLeaveTheSignalUntouched) {
  auto flanger = makeFlanger({});
  std::vector<Channel> channels{testing::noise(4096, 0.5f, 1), testing::noise(4096, 0.5f, 2)};
  const std::vector<Channel> input = channels;
  testing::run(*flanger, channels);
  EXPECT_EQ(channels, input);
}

TEST(FlangerTest, AFixedDelayIsAStaticCombOfHalfDryAndHalfWet) {
  // "amount" 100, no sweep, no regen, 1 ms: 0.5 x (x + x 48 samples back); negative flips the wet.
  for (float polarity : {0.0f, 1.0f}) {
    auto flanger = makeFlanger({{"amount", 100.0f}, {"polarity", polarity}});
    const Channel in = testing::noise(2000, 0.5f, 3);
    const Channel out = testing::runMono(*flanger, in);
    const float sign = polarity > 0.5f ? -1.0f : 1.0f;
    // The first 48 samples are skipped because their wet half would reach back to before the input
    // starts.
    for (int i = 48; i < 2000; ++i)
      ASSERT_NEAR(out[std::size_t(i)], 0.5f * in[std::size_t(i)] + sign * 0.5f * in[std::size_t(i - 48)], 1e-6f) << i;
  }
}

TEST(FlangerTest, RegenCompensationScalesTheWetPath) {
  struct Case {
    float regen, comp, firstEcho;
  };
  // At full compensation the wet gain is 1 - 0.5 x |regen| / 100: 95 gives 0.525 and -50 gives
  // 0.75. At zero compensation it stays 1.
  const Case cases[] = {{95.0f, 100.0f, 0.5f * 0.525f}, {95.0f, 0.0f, 0.5f}, {-50.0f, 100.0f, 0.5f * 0.75f}};
  for (const Case& c : cases) {
    auto flanger = makeFlanger({{"amount", 100.0f}, {"regen", c.regen}, {"regen_comp", c.comp}});
    const Channel out = testing::runMono(*flanger, testing::impulse(200));
    EXPECT_NEAR(out[48], c.firstEcho, 1e-6f) << c.regen << " " << c.comp;
  }
}

TEST(FlangerTest, TheSweepFollowsTheBeatAndWidthLengthensTheRightDelay) {
  // 2 ms sweeping one octave up: the sine LFO is 0 on the beat (2 ms) and 1 half a beat later (4 ms).
  struct Case {
    double beat;
    float direction;
    int echo;
  };
  // Beat 0.25 puts the LFO at one half, so the delay is 2 ms x 2^0.5 = 2.83 ms or 135.8 samples,
  // and the echo peaks at 136. Direction 1 starts from the long end, 4 ms on the beat.
  const Case cases[] = {{0.0, 0.0f, 96}, {0.5, 0.0f, 192}, {0.0, 1.0f, 192}, {0.25, 0.0f, 136}};
  for (const Case& c : cases) {
    auto flanger = makeFlanger({{"amount", 100.0f}, {"position_ms", 2.0f}, {"sweep_oct", 1.0f}, {"direction", c.direction}});
    Transport stopped{kRate, 120.0, c.beat, false};
    const Channel out = testing::runMono(*flanger, testing::impulse(400), 512, &stopped);
    // Sample 0 holds the dry impulse, which could win the search over the echo, so it is cut off
    // here and the + 1 below restores the index.
    const Channel wet(out.begin() + 1, out.end());
    EXPECT_EQ(testing::argMaxAbs(wet) + 1, c.echo) << c.beat << " " << c.direction;
  }
  auto wide = makeFlanger({{"amount", 100.0f}, {"width", 100.0f}});
  std::vector<Channel> channels{testing::impulse(200), testing::impulse(200)};
  testing::run(*wide, channels);
  const Channel left(channels[0].begin() + 1, channels[0].end());
  const Channel right(channels[1].begin() + 1, channels[1].end());
  EXPECT_EQ(testing::argMaxAbs(left) + 1, 48);
  EXPECT_EQ(testing::argMaxAbs(right) + 1, 68);  // 48 x sqrt 2 = 67.9
}

TEST(FlangerTest, TheWetLowCutKeepsTheLowsDry) {
  // A 500 Hz sine sits in the first notch of a 1 ms comb; below a 600 Hz low cut most of it stays.
  const auto gain = [](float lowCut) {
    auto flanger = makeFlanger({{"amount", 100.0f}, {"low_cut_hz", lowCut}});
    return testing::sineGain(*flanger, 500.0, kRate);
  };
  // In 1 ms a 500 Hz sine turns half a cycle, so the wet half cancels the dry half.
  EXPECT_LT(gain(20.0f), 0.01);
  EXPECT_GT(gain(600.0f), 0.5);
}

TEST(FlangerTest, TailIsTheCentreDelayPlusTheRegenDecay) {
  auto flanger = makeFlanger({{"regen", 50.0f}});
  // Regen 50 loses 6.02 dB per pass, so a fall of 90 dB takes about 14.95 passes on top of the
  // first delay: 15.95 ms in all.
  EXPECT_NEAR(flanger->tailSeconds(), 0.001 * (1.0 + 90.0 / (20.0 * std::log10(2.0))), 1e-9);
  testing::set(*flanger, "regen", 0.0f);
  EXPECT_DOUBLE_EQ(flanger->tailSeconds(), double(1.0f) / 1000.0);
}

}  // namespace
}  // namespace tso
