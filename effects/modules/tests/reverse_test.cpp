#include <cmath>

#include <gtest/gtest.h>

#include "effects/modules/playback/reverse.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

struct Setting {
  const char* id;
  float value;
};

std::unique_ptr<Reverse> makeReverse(std::initializer_list<Setting> settings) {
  auto reverse = std::make_unique<Reverse>();
  for (const Setting& s : settings) testing::set(*reverse, s.id, s.value);
  reverse->prepare(kRate, 512);
  return reverse;
}

// A rising ramp, so that every sample names its own position.
Channel ramp(int n) {
  Channel x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[std::size_t(i)] = float(i) * 1e-5f;
  return x;
}

TEST(ReverseTest, DefaultsLeaveTheSignalUntouched) {
  auto reverse = makeReverse({});
  std::vector<Channel> channels{testing::noise(9600, 0.5f, 1), testing::noise(9600, 0.5f, 2)};
  const std::vector<Channel> input = channels;
  testing::run(*reverse, channels);
  EXPECT_EQ(channels, input);
  EXPECT_EQ(reverse->tailSeconds(), 0.0);
}

TEST(ReverseTest, EachSlicePlaysThePreviousOneBackwards) {
  // A quarter beat at 120 bpm is 6000 samples. A slice needs one slice and two samples of history,
  // so the first boundary (6000) starts none; from the one at 12000 on, the player reads the
  // samples 2, 3, 4, ... before it (after its 2 ms fade-in).
  auto reverse = makeReverse({{"balance", 100.0f}, {"slice_steps", 1.0f}, {"slice_1", 0.25f}, {"soften", 0.0f}});
  const Channel in = ramp(18000);
  const Channel out = testing::runMono(*reverse, in);
  EXPECT_EQ(reverse->tailSeconds(), 4.0);
  EXPECT_EQ(testing::peak(out, 0, 12000), 0.0f);
  for (int k = 96; k < 6000; k += 7) ASSERT_NEAR(out[std::size_t(12000 + k)], in[std::size_t(11998 - k)], 1e-6f) << k;
}

TEST(ReverseTest, TheSliceSelectorHoldsItsStepAndSlicesFitFourSeconds) {
  struct Case {
    std::initializer_list<Setting> settings;
    double beats;
  };
  const Case cases[] = {
      {{}, 0.75},                                             // six steps at 0.5: "slice_4"
      {{{"slice_select", 0.49f}}, 0.5},                       // a fresh selector takes the step
      {{{"slice_steps", 1.0f}, {"slice_1", 16.0f}}, 8.0},    // 8 s at 120 bpm, halved once
      {{{"slice_steps", 1.0f}, {"slice_1", 8.0f}}, 8.0},     // exactly 4 s is not halved
  };
  for (const Case& c : cases) {
    auto reverse = makeReverse(c.settings);
    testing::runMono(*reverse, testing::constant(64, 0.0f), 64);
    EXPECT_EQ(reverse->sliceLengthBeats(), c.beats);
  }
  // Moving less than 0.02 past a step edge keeps the step (it changes at the next boundary).
  auto reverse = makeReverse({});
  testing::runMono(*reverse, testing::constant(64, 0.0f), 64);
  testing::set(*reverse, "slice_select", 0.49f);
  testing::runMono(*reverse, testing::constant(24000, 0.0f));
  EXPECT_EQ(reverse->sliceLengthBeats(), 0.75);
  testing::set(*reverse, "slice_select", 0.47f);
  testing::runMono(*reverse, testing::constant(48000, 0.0f));
  EXPECT_EQ(reverse->sliceLengthBeats(), 0.5);
}

TEST(ReverseTest, OneShotPlaysExactlyOneSliceAfterAPress) {
  auto reverse = makeReverse({{"balance", 100.0f}, {"slice_steps", 1.0f}, {"slice_1", 0.25f}, {"trigger_mode", 3.0f},
                              {"tail_mode", 1.0f}});
  const Channel first = testing::runMono(*reverse, ramp(9000));
  EXPECT_EQ(first, ramp(9000));  // not pressed: dry
  testing::set(*reverse, "engage", 1.0f);
  const Channel in = testing::noise(24000, 0.5f, 3);
  const Channel out = testing::runMono(*reverse, in);
  // The press lands at 9000; the one-shot slice plays from the boundary at 12000 to the one at 18000.
  const auto differs = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      if (out[std::size_t(i - 9000)] != in[std::size_t(i - 9000)]) return true;
    return false;
  };
  EXPECT_FALSE(differs(9000, 12000));
  EXPECT_TRUE(differs(12000, 18000));
  EXPECT_FALSE(differs(18000 + 480 + 1, 33000));
}

TEST(ReverseTest, HoldWithCutTailsFadesOutAtOnceOnRelease) {
  auto reverse = makeReverse({{"balance", 100.0f}, {"slice_steps", 1.0f}, {"slice_1", 1.0f}, {"trigger_mode", 1.0f},
                              {"engage", 1.0f}});
  testing::runMono(*reverse, testing::noise(60000, 0.5f, 4));
  testing::set(*reverse, "engage", 0.0f);
  const Channel in = testing::noise(4800, 0.5f, 5);
  const Channel out = testing::runMono(*reverse, in);
  for (int i = 480; i < 4800; ++i) ASSERT_EQ(out[std::size_t(i)], in[std::size_t(i)]) << i;
}

TEST(ReverseTest, TheGridFollowsThePlayingTransport) {
  auto reverse = makeReverse({{"balance", 100.0f}, {"slice_steps", 1.0f}, {"slice_1", 0.5f}, {"soften", 0.0f}});
  Transport transport{kRate, 120.0, 0.25, true};
  // From beat 0.25 on a half-beat grid the boundaries fall 6000 and 18000 samples in; the first
  // finds too little history, the second plays.
  const Channel in = ramp(30000);
  const Channel out = testing::runMono(*reverse, in, 512, &transport);
  EXPECT_EQ(testing::peak(out, 0, 18000), 0.0f);
  EXPECT_NEAR(out[18000 + 200], in[18000 - 2 - 200], 1e-6f);
}

}  // namespace
}  // namespace tso
