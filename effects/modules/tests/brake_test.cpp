/*
 * Runs the brake through its states, from idle through braking and stopped to restarting and
 * catching up, and checks both the reported state and the samples. Noise is the usual input
 * because it differs from sample to sample, so an exact match shows that the live signal passes
 * unaltered and in time. Within a test the blocks continue on one instance, so their order and
 * lengths decide which state is reached.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "effects/modules/playback/brake.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

struct Setting {
  const char* id;
  float value;
};

std::unique_ptr<Brake> makeBrake(std::initializer_list<Setting> settings) {
  auto brake = std::make_unique<Brake>();
  for (const Setting& s : settings) testing::set(*brake, s.id, s.value);
  brake->prepare(kRate, 512);
  return brake;
}

// Returns -1 when all samples of a match; b must be at least as long as a.
int firstDifference(const Channel& a, const Channel& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return int(i);
  return -1;
}

TEST(BrakeTest, EngagingStopsTheSoundAlongTheBrakeAndReleasingCrossfadesBack) {
  auto brake = makeBrake({});
  testing::runMono(*brake, testing::noise(4800, 0.5f, 1));
  testing::set(*brake, "engage", 0.52f);  // inside the hysteresis: nothing happens
  const Channel untouched = testing::noise(4800, 0.5f, 2);
  EXPECT_EQ(testing::runMono(*brake, untouched), untouched);

  testing::set(*brake, "engage", 1.0f);
  const Channel in = testing::sine(440.0, kRate, 40000, 0.5f);
  const Channel out = testing::runMono(*brake, in);
  EXPECT_NE(out[1000], in[1000]);
  // The speed falls linearly over 38400 samples; below 0.01 the level fades out in 5 ms.
  EXPECT_GT(testing::rms(out, 30000, 31000), 0.01);
  // The speed falls below 0.01 in the last 384 of the 38400 samples, the fade takes 240 more, and
  // 2 are spare, so silence is due from sample 38258.
  EXPECT_EQ(testing::peak(out, 38400 - 384 + 240 + 2, 40000), 0.0f);
  EXPECT_EQ(brake->state(), Brake::State::Stopped);

  testing::set(*brake, "engage", 0.0f);
  const Channel live = testing::noise(2000, 0.5f, 3);
  const Channel back = testing::runMono(*brake, live);
  EXPECT_EQ(brake->state(), Brake::State::Idle);
  // The 12 ms crossfade is 576 samples at 48 kHz; after it the output must equal the live input
  // exactly.
  EXPECT_EQ(firstDifference(Channel(back.begin() + 577, back.end()), Channel(live.begin() + 577, live.end())), -1);
}

TEST(BrakeTest, AQuantisedStartWaitsForTheNextQuarterBeat) {
  struct Case {
    double beat;
    int start;
  };
  // A beat is 24000 samples at 120 bpm, so from 0.1 to the quarter at 0.25 is 0.15 beat, or 3600
  // samples. A start on the quarter is immediate, and a beat short of it by mere rounding counts
  // as on it.
  const Case cases[] = {{0.1, 3600}, {0.25, 0}, {0.2499999999999, 0}};
  for (const Case& c : cases) {
    auto brake = makeBrake({{"quantize_start", 2.0f}, {"engage", 1.0f}});
    Transport transport{kRate, 120.0, c.beat, true};
    const Channel in = testing::noise(8000, 0.5f, 4);
    const Channel out = testing::runMono(*brake, in, 8000, &transport);
    // Until the start the input passes untouched, so the first differing sample marks where
    // braking began.
    EXPECT_EQ(firstDifference(out, in), c.start) << c.beat;
  }
  // Released while it waits, the start is cancelled.
  auto brake = makeBrake({{"quantize_start", 3.0f}, {"engage", 1.0f}});
  Transport transport{kRate, 120.0, 0.5, true};
  const Channel first = testing::noise(512, 0.5f, 5);
  EXPECT_EQ(testing::runMono(*brake, first, 512, &transport), first);
  testing::set(*brake, "engage", 0.0f);
  // A start still pending could show up in this longer run, so the whole of it must pass
  // unchanged.
  const Channel rest = testing::noise(48000, 0.5f, 6);
  EXPECT_EQ(testing::runMono(*brake, rest, 512, &transport), rest);
  EXPECT_EQ(brake->state(), Brake::State::Idle);
}

TEST(BrakeTest, LatchTogglesOnEachRise) {
  auto brake = makeBrake({{"trigger_mode", 1.0f}});
  // Each block lasts 50 ms, long enough for the 12 ms release crossfade to finish within it.
  const auto block = [&](float engage) {
    testing::set(*brake, "engage", engage);
    testing::runMono(*brake, testing::noise(2400, 0.5f, 7));
    return brake->state();
  };
  EXPECT_EQ(block(1.0f), Brake::State::Braking);
  EXPECT_EQ(block(0.0f), Brake::State::Braking);
  block(1.0f);  // the second rise releases: a 12 ms crossfade back to the live signal
  EXPECT_EQ(brake->state(), Brake::State::Idle);
}

TEST(BrakeTest, ARestartSpinsBackUpThenCatchesTheLiveSignal) {
  auto brake = makeBrake({{"restart_time", 500.0f}, {"engage", 1.0f}});
  // One second outlasts the 0.8 s brake, so the restart begins from a full stop.
  testing::runMono(*brake, testing::noise(48000, 0.5f, 8));
  ASSERT_EQ(brake->state(), Brake::State::Stopped);
  testing::set(*brake, "engage", 0.0f);
  // A restart of 500 ms is 24000 samples, so this block ends halfway, at speed 0.5, and the next
  // one ends at full speed.
  testing::runMono(*brake, testing::noise(12000, 0.5f, 9), 12000);
  EXPECT_EQ(brake->state(), Brake::State::Restarting);
  EXPECT_NEAR(brake->speed(), 0.5, 1e-3);  // linear at shape 0
  testing::runMono(*brake, testing::noise(12000, 0.5f, 10), 12000);
  EXPECT_EQ(brake->state(), Brake::State::CatchUp);
  // One sample more than 30 ms, by which time the catch-up must be over.
  testing::runMono(*brake, testing::noise(1441, 0.5f, 11), 1441);
  EXPECT_EQ(brake->state(), Brake::State::Idle);
}

TEST(BrakeTest, DepthModeFollowsTheEngageAndFadesWithTheSpeed) {
  // Half speed with "fade" 1.5: a steady level comes out at 0.5^1.5 of itself.
  auto brake = makeBrake({{"trigger_mode", 2.0f}, {"fade", 1.5f}, {"darken", 100.0f}, {"engage", 0.5f}});
  const Channel out = testing::runMono(*brake, testing::constant(48000, 0.5f));
  EXPECT_NEAR(brake->speed(), 0.5, 1e-9);
  // 0.5 times 0.5^1.5 is about 0.177. Full darkening is on as well, and must leave a steady level
  // alone.
  EXPECT_NEAR(out.back(), 0.5f * std::pow(0.5f, 1.5f), 1e-4f);
  testing::set(*brake, "engage", 0.0f);
  testing::runMono(*brake, testing::constant(24000, 0.5f));
  EXPECT_EQ(brake->state(), Brake::State::Idle);
}

// The tail is the brake time plus the 0.5 s restart, and zero while the brake is idle and not
// engaged.
TEST(BrakeTest, TheTailCountsBeatsAtTheMostRecentTempo) {
  auto brake = makeBrake({{"brake_clock", 1.0f}, {"brake_beats", 2.0f}, {"restart_time", 500.0f}});
  EXPECT_EQ(brake->tailSeconds(), 0.0);
  testing::set(*brake, "engage", 1.0f);
  EXPECT_DOUBLE_EQ(brake->tailSeconds(), 1.5);  // 120 bpm before any block
  struct Case {
    double bpm;
    double tail;
  };
  // Two beats at 60 bpm last 2 s, giving 2.5 with the restart. 5 bpm is raised to 20, so two beats
  // last 6 s. NaN falls back to 120 bpm and not to the tempo of the row before.
  const Case cases[] = {{60.0, 2.5}, {300.0, 0.9}, {5.0, 6.5}, {std::numeric_limits<double>::quiet_NaN(), 1.5}};
  for (const Case& c : cases) {
    Transport transport{kRate, c.bpm, 0.0, false};
    testing::runMono(*brake, testing::constant(64, 0.0f), 64, &transport);
    EXPECT_DOUBLE_EQ(brake->tailSeconds(), c.tail) << c.bpm;
  }
  // With the beat clock off, the brake time is the default 0.8 s whatever the tempo.
  testing::set(*brake, "brake_clock", 0.0f);
  EXPECT_DOUBLE_EQ(brake->tailSeconds(), 0.8 + 0.5);
}

}  // namespace
}  // namespace tso
