/*
 * Drives the echo with clicks, noise and silence and checks where and how strongly the repeats
 * come back. Most tests build a prepared instance, run whole blocks with a transport at a known
 * tempo and look at chosen sample positions; the timing and tail tests call computeDelay and
 * tailSeconds without running audio. At 120 bpm the default delay is 0.75 beats, or 18000 samples
 * at 48 kHz, and many of the fixed positions follow from that number.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "effects/modules/delay_reverb/echo.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

struct Setting {
  const char* id;
  float value;
};

// Applies the settings before prepare, so the echo starts out with them instead of gliding or
// switching to them during the test.
std::unique_ptr<Echo> makeEcho(std::initializer_list<Setting> settings) {
  auto echo = std::make_unique<Echo>();
  for (const Setting& s : settings) testing::set(*echo, s.id, s.value);
  echo->prepare(kRate, 512);
  return echo;
}

Transport at(double bpm) { return Transport{kRate, bpm, 0.0, false}; }

TEST(EchoTest, DefaultsAt120BpmRepeatEveryThreeQuarterBeatsAtHalfBalance) {
  // Width 100 keeps the lines apart; a quiet click stays below the loop's clipper.
  auto echo = makeEcho({{"width", 100.0f}});
  Transport transport = at(120.0);
  std::vector<Channel> channels{testing::impulse(40000, 0, 0.25f), testing::constant(40000, 0.0f)};
  testing::run(*echo, channels, 512, &transport);
  EXPECT_EQ(echo->targetDelaySamples(), 18000.0);
  const Channel& left = channels[0];
  EXPECT_FLOAT_EQ(left[0], 0.125f);  // dry 0.5 under the linear law
  // The dry click at sample 0 is as loud as the first repeat, so the search for the peak starts
  // 100 samples later.
  const Channel later(left.begin() + 100, left.end());
  EXPECT_EQ(testing::argMaxAbs(later) + 100, 18000);
  // wet 0.5 x the click through the DC blocker; the next repeat is "repeats" (0.5) of it.
  EXPECT_NEAR(left[18000], 0.125f, 1e-3f);
  EXPECT_NEAR(left[36000], 0.0625f, 1e-3f);
  EXPECT_LT(testing::peak(channels[1]), 1e-6f);
}

TEST(EchoTest, TheBeatSelectorHoldsItsStepWithinTheHysteresis) {
  // A single instance walks through the whole path, because each answer depends on the step held
  // before it. Reordering the entries would change the expected values.
  auto echo = makeEcho({});
  // Each value of "time_select" in turn with the beat length that follows (dj6 table, 120 bpm).
  const std::pair<float, double> path[] = {
      {0.5f, 0.75}, {0.49f, 0.75}, {0.484f, 0.5}, {0.5f, 0.5}, {0.516f, 0.75}, {0.0f, 0.125}, {1.0f, 2.0},
  };
  for (const auto& [select, beats] : path) {
    testing::set(*echo, "time_select", select);
    // The boundary between 0.5 and 0.75 beats is at 0.5. Moving 0.01 past it keeps the old step,
    // moving 0.016 past it switches, and the same holds on the way up. A beat lasts 0.5 s at 120
    // bpm, so 0.75 beats are 18000 samples.
    EXPECT_DOUBLE_EQ(echo->computeDelay(120.0), beats * 0.5 * kRate) << select;
  }
  testing::set(*echo, "beat_table", 2.0f);
  testing::set(*echo, "time_select", 0.0f);
  EXPECT_DOUBLE_EQ(echo->computeDelay(120.0), 0.0625 * 0.5 * kRate);
}

TEST(EchoTest, DelayTimesFollowTheClockAndStayWithinTheirLimits) {
  struct Case {
    std::initializer_list<Setting> settings;
    double bpm;
    double seconds;
  };
  // 16 beats at 60 bpm would be 16 s and are held to 4.2 s; a free time of 1 ms is raised to 2 ms.
  // At 300 bpm a beat is 0.2 s, so 0.0625 beats give 0.0125 s, inside the limits.
  const Case cases[] = {
      {{{"clock", 1.0f}, {"time_ms", 4000.0f}}, 120.0, 4.0},
      {{{"beat_table", 0.0f}, {"beats", 16.0f}}, 60.0, 4.2},
      {{{"beat_table", 0.0f}, {"beats", 0.0625f}}, 300.0, 0.0125},
      {{{"clock", 1.0f}, {"time_ms", 1.0f}}, 120.0, 0.002},
      // A tempo that is not finite or not above 1 falls back to the free time.
      {{{"time_ms", 250.0f}}, std::numeric_limits<double>::quiet_NaN(), 0.25},
      {{{"time_ms", 250.0f}}, 1.0, 0.25},
  };
  for (const Case& c : cases) {
    auto echo = makeEcho(c.settings);
    EXPECT_NEAR(echo->computeDelay(c.bpm), c.seconds * kRate, 1e-9) << c.bpm;
  }
}

TEST(EchoTest, TailIsInfiniteWhenFrozenOrWhenTheTapeRepeatsPastOne) {
  auto echo = makeEcho({});
  const double t = 0.375;
  // The tail is one delay plus as many repeats as it takes to fall by 90 dB. At 0.5 a repeat loses
  // 6.02 dB, so that is about 14.95 repeats, or roughly 5.98 s in total.
  EXPECT_NEAR(echo->tailSeconds(), t * (1.0 - 90.0 / (20.0 * std::log10(0.5))), 1e-9);
  testing::set(*echo, "freeze", 1.0f);
  EXPECT_EQ(echo->tailSeconds(), std::numeric_limits<double>::infinity());
  testing::set(*echo, "freeze", 0.0f);
  testing::set(*echo, "repeats", 1.1f);
  // Outside the tape voicing the repeats stop at 0.98.
  EXPECT_NEAR(echo->tailSeconds(), t * (1.0 - 90.0 / (20.0 * std::log10(double(0.98f)))), 1e-6);
  // In the tape voicing the same 1.1 is no longer held back: the loop gains level on every pass
  // and the tail has no end.
  testing::set(*echo, "voicing", 3.0f);
  EXPECT_EQ(echo->tailSeconds(), std::numeric_limits<double>::infinity());
  // With no repeats the single echo is the whole tail, and the logarithm of zero must not enter
  // the result.
  testing::set(*echo, "repeats", 0.0f);
  EXPECT_DOUBLE_EQ(echo->tailSeconds(), t);
}

TEST(EchoTest, FreezeStopsTheInputAndKeepsTheLoopRunning) {
  // A balance of 100 removes the dry signal, which would otherwise put the noise straight into the
  // output and cover the repeats.
  auto echo = makeEcho({{"width", 100.0f}, {"balance", 100.0f}, {"repeats", 0.3f}});
  Transport transport = at(120.0);
  std::vector<Channel> first{testing::impulse(12000, 0, 0.25f), testing::constant(12000, 0.0f)};
  testing::run(*echo, first, 512, &transport);
  testing::set(*echo, "freeze", 1.0f);
  // Once the 30 ms freeze ramp has run, new input no longer enters, and the repeat circulates at
  // its level instead of falling to 0.3 of it on every pass.
  Channel noise = testing::noise(48000, 0.25f, 3);
  // 30 ms are 1440 samples, so 2000 silent ones keep the noise out until the input is fully shut.
  for (int i = 0; i < 2000; ++i) noise[std::size_t(i)] = 0.0f;
  std::vector<Channel> second{noise, testing::constant(48000, 0.0f)};
  testing::run(*echo, second, 512, &transport);
  EXPECT_EQ(echo->tailSeconds(), std::numeric_limits<double>::infinity());
  const Channel& out = second[0];
  // Takes positions counted from the start of the first run. The second run begins at 12000, so
  // that much is subtracted; the peak is searched within about 4 samples on either side.
  const auto near = [&](int absolute) { return testing::peak(out, absolute - 12000 - 4, absolute - 12000 + 4); };
  EXPECT_NEAR(near(18000), 0.25f, 2e-3f);
  EXPECT_NEAR(near(36000), 0.25f, 4e-3f);
  EXPECT_NEAR(near(54000), 0.25f, 6e-3f);
  // Noise that leaked in after sample 14000 would return 18000 later, from 32000 on, and so would
  // show up in these gaps between the repeats.
  EXPECT_LT(testing::rms(out, 20000 - 12000, 34000 - 12000), 1e-3);
  EXPECT_LT(testing::rms(out, 38000 - 12000, 52000 - 12000), 1e-3);
}

TEST(EchoTest, BounceSendsARightClickIntoTheLeftLineAndAlternatesItsRepeats) {
  auto echo = makeEcho({{"voicing", 1.0f}, {"width", 100.0f}, {"balance", 100.0f}});
  Transport transport = at(120.0);
  std::vector<Channel> channels{testing::constant(40000, 0.0f), testing::impulse(40000, 0, 0.5f)};
  testing::run(*echo, channels, 512, &transport);
  EXPECT_NEAR(channels[0][18000], 0.25f, 2e-3f);  // half level, left line
  EXPECT_LT(std::fabs(channels[1][18000]), 1e-4f);
  EXPECT_NEAR(channels[1][36000], 0.125f, 2e-3f);  // crossed to the right, at "repeats"
  EXPECT_LT(std::fabs(channels[0][36000]), 1e-4f);
}

TEST(EchoTest, SmallTempoChangesSlewLargeOnesJumpAndTapeGlides) {
  const double before = 18000.0;
  struct Case {
    float voicing;
    double bpm;
    bool jumps;
  };
  // A tempo divided by 1.02 lengthens the delay by 2 %, to 18360 samples, which is slewed. Divided
  // by 1.05 it is 18900 samples, which is a jump, except in the tape voicing, where it glides.
  const Case cases[] = {{2.0f, 120.0 / 1.02, false}, {2.0f, 120.0 / 1.05, true}, {3.0f, 120.0 / 1.05, false}};
  for (const Case& c : cases) {
    auto echo = makeEcho({{"voicing", c.voicing}});
    Transport transport = at(120.0);
    // A first block at 120 bpm settles the delay at 18000 samples, so the new tempo counts as a
    // change and not as a starting value.
    std::vector<Channel> warm{testing::constant(512, 0.0f), testing::constant(512, 0.0f)};
    testing::run(*echo, warm, 512, &transport);
    transport.bpm = c.bpm;
    std::vector<Channel> block{testing::constant(480, 0.0f), testing::constant(480, 0.0f)};
    testing::run(*echo, block, 480, &transport);
    // The slew moves 0.003 samples per sample, so a block of 480 gets only 1.44 samples closer to
    // the target. The tape glide has to be faster than that.
    const double target = echo->targetDelaySamples();
    if (c.jumps)
      EXPECT_EQ(echo->currentDelaySamples(), target);
    else if (c.voicing < 2.5f)
      EXPECT_NEAR(echo->currentDelaySamples(), before + 480 * 0.003, 1e-6);
    else
      EXPECT_GT(echo->currentDelaySamples(), before + 480 * 0.003);
  }
  // The tape glide arrives within about "glide_ms" (300 ms).
  auto tape = makeEcho({{"voicing", 3.0f}});
  Transport transport = at(120.0);
  std::vector<Channel> warm{testing::constant(512, 0.0f)};
  testing::run(*tape, warm, 512, &transport);
  transport.bpm = 120.0 / 1.05;
  std::vector<Channel> glide{testing::constant(int(0.8 * kRate), 0.0f)};
  testing::run(*tape, glide, 512, &transport);
  EXPECT_NEAR(tape->currentDelaySamples(), tape->targetDelaySamples(), 1.0);
}

TEST(EchoTest, OneChannelGetsTheDrySignalPlusHalfTheSummedWet) {
  auto mono = makeEcho({{"width", 100.0f}});
  auto stereo = makeEcho({{"width", 100.0f}});
  Transport transport = at(120.0);
  const Channel in = testing::noise(20000, 0.2f, 9);
  const Channel monoOut = testing::runMono(*mono, in, 512, &transport);
  // The second instance gets its own transport, so nothing the first run does to it can affect the
  // comparison.
  Transport transport2 = at(120.0);
  std::vector<Channel> pair{in, in};
  testing::run(*stereo, pair, 512, &transport2);
  // Each stereo output minus half the input leaves that channel's wet part. The mono output must
  // be the dry half plus the average of those two.
  for (int i = 0; i < 20000; i += 7)
    EXPECT_NEAR(monoOut[std::size_t(i)], 0.5f * in[std::size_t(i)] + 0.5f * (pair[0][std::size_t(i)] - 0.5f * in[std::size_t(i)]) +
                                             0.5f * (pair[1][std::size_t(i)] - 0.5f * in[std::size_t(i)]),
                1e-5f);
}

TEST(EchoTest, DuckingLowersTheWetSignalWhileTheInputIsLoud) {
  // A repeat arrives while a loud tone plays: -24 dB of ducking at 0 dBFS takes 22.5 dB off it.
  auto measure = [](float ducking) {
    // Width 100 keeps the loud right channel out of the left line, and with repeats at 0 the left
    // noise comes back just once, from 18000 to 19000.
    auto echo = makeEcho({{"width", 100.0f}, {"ducking", ducking}, {"repeats", 0.0f}});
    Transport transport = at(120.0);
    Channel left = testing::noise(30000, 0.25f, 4);
    for (int i = 1000; i < 30000; ++i) left[std::size_t(i)] = 0.0f;
    Channel right = testing::constant(30000, 0.0f);
    // Alternating between +1 and -1 keeps the magnitude at full scale on each sample. The tone's
    // own echo would start at 12000 + 18000 = 30000, just after the end of the run.
    for (int i = 12000; i < 30000; ++i) right[std::size_t(i)] = (i % 2) ? 1.0f : -1.0f;
    std::vector<Channel> channels{left, right};
    testing::run(*echo, channels, 512, &transport);
    // The left input is silent by now, so this window inside the repeat holds wet signal alone.
    // Ducking that shows here was triggered by the other channel.
    return testing::rms(channels[0], 18100, 18900);
  };
  EXPECT_NEAR(testing::toDb(measure(-24.0f) / measure(0.0f)), -22.5, 0.1);
}

}  // namespace
}  // namespace tso
