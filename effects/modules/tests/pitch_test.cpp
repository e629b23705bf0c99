/*
 * Checks the pitch shifter by measuring how much power lands on the expected frequency, and by
 * requiring sample-exact output whenever the module counts as dry. The settings go in before
 * prepare; later tests change them on a running instance and process more audio before reading the
 * state, so fades have time to finish.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "effects/modules/playback/pitch.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

struct Setting {
  const char* id;
  float value;
};

std::unique_ptr<Pitch> makePitch(std::initializer_list<Setting> settings) {
  auto pitch = std::make_unique<Pitch>();
  for (const Setting& s : settings) testing::set(*pitch, s.id, s.value);
  pitch->prepare(kRate, 512);
  return pitch;
}

// The power of one frequency in x[from, to) by the Goertzel recurrence, normalised to the mean square.
double goertzel(const Channel& x, double hz, int from, int to) {
  const double w = 2.0 * std::numbers::pi * hz / kRate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (int i = from; i < to; ++i) {
    const double s0 = double(x[std::size_t(i)]) + coeff * s1 - s2;
    // The older state must be saved before s1 is overwritten, or the recurrence loses its second
    // delay.
    s2 = s1;
    s1 = s0;
  }
  // This is the squared magnitude of the signal's component at hz, obtained from the last two
  // states without complex arithmetic.
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  const double n = double(to - from);
  // A sine of amplitude A over whole cycles has magnitude A * n / 2, so this scaling gives A * A /
  // 2. For amplitude 0.5 that is 0.125.
  return 2.0 * power / (n * n);
}

TEST(PitchTest, DefaultsAreFullyDryAndPassTheInput) {
  auto pitch = makePitch({});
  EXPECT_EQ(pitch->decimation(), 4);
  EXPECT_EQ(pitch->correlationLength(), 120);
  // 2880 samples are 60 ms at 48 kHz.
  EXPECT_EQ(pitch->windowSamples(), 2880.0);
  EXPECT_EQ(pitch->voices(), 2);
  EXPECT_TRUE(pitch->fullyDry());
  std::vector<Channel> channels{testing::noise(4800, 0.5f, 1), testing::noise(4800, 0.5f, 2)};
  const std::vector<Channel> input = channels;
  testing::run(*pitch, channels);
  EXPECT_EQ(channels, input);
}

TEST(PitchTest, AnOctaveMovesASineToTwiceOrHalfItsFrequency) {
  struct Case {
    float semis;
    double expected;
  };
  // Seven semitones give a ratio of about 1.498, so that case expects about 1498 Hz.
  const Case cases[] = {{12.0f, 2000.0}, {-12.0f, 500.0}, {7.0f, 1000.0 * std::exp2(7.0 / 12.0)}};
  for (const Case& c : cases) {
    for (float character : {0.0f, 1.0f}) {
      auto pitch = makePitch({{"semis", c.semis}, {"character", character}});
      const int n = 48000;
      const Channel out = testing::runMono(*pitch, testing::sine(1000.0, kRate, n, 0.5f));
      // Only the second half of the second is analysed, which leaves the start of the shifter out.
      const double moved = goertzel(out, c.expected, n / 2, n);
      const double original = goertzel(out, 1000.0, n / 2, n);
      EXPECT_GT(10.0 * std::log10(moved / original), 25.0) << c.semis << " " << character;
      // The shifted tone must also keep its level, within 3 dB of the input's mean square of
      // 0.125; the ratio above alone would accept a faint one.
      EXPECT_NEAR(10.0 * std::log10(moved / (0.5 * 0.5 / 2.0)), 0.0, 3.0) << c.semis << " " << character;
    }
  }
}

TEST(PitchTest, SnapRoundsTheSemitonesBeforeTheFineTune) {
  auto pitch = makePitch({{"semis", 2.6f}, {"fine", 30.0f}, {"snap", 1.0f}});
  // Snap rounds 2.6 to 3 and then adds 30 cents: 3 + 0.3 = 3.3. Rounding after the sum would lose
  // the fine tune. With snap off the result is 2.6 + 0.3 = 2.9.
  EXPECT_FLOAT_EQ(pitch->transposeTarget(), 3.3f);
  testing::set(*pitch, "snap", 0.0f);
  EXPECT_FLOAT_EQ(pitch->transposeTarget(), 2.9f);
}

TEST(PitchTest, BackAtZeroTheModuleFadesToTheInputAndStaysThere) {
  auto pitch = makePitch({{"semis", 5.0f}});
  testing::runMono(*pitch, testing::sine(440.0, kRate, 9600));
  EXPECT_FALSE(pitch->fullyDry());
  testing::set(*pitch, "semis", 0.0f);
  // Half a second at zero transposition lets the fade end; only then must the noise below pass
  // sample for sample.
  testing::runMono(*pitch, testing::sine(440.0, kRate, 24000));
  EXPECT_TRUE(pitch->fullyDry());
  const Channel in = testing::noise(2048, 0.5f, 3);
  EXPECT_EQ(testing::runMono(*pitch, in), in);
}

TEST(PitchTest, MixZeroLeavesTheInputAndTailFollowsTheWindow) {
  auto pitch = makePitch({{"semis", 12.0f}, {"mix", 0.0f}, {"window", 100.0f}});
  const Channel in = testing::noise(4800, 0.5f, 4);
  EXPECT_EQ(testing::runMono(*pitch, in), in);
  EXPECT_EQ(pitch->tailSeconds(), 0.0);
  testing::set(*pitch, "mix", 0.5f);
  // The tail is twice the window, 2 * 100 ms, once some wet signal is heard; at mix 0 it is zero.
  EXPECT_NEAR(pitch->tailSeconds(), 0.2, 1e-9);
}

TEST(PitchTest, AWindowChangeCrossfadesToANewGrainBank) {
  auto pitch = makePitch({{"semis", -5.0f}});
  // The first run has the old bank sounding, so the changes below have something to crossfade
  // from.
  testing::runMono(*pitch, testing::sine(300.0, kRate, 9600));
  testing::set(*pitch, "window", 120.0f);
  testing::set(*pitch, "character", 1.0f);
  const Channel out = testing::runMono(*pitch, testing::sine(300.0, kRate, 4800));
  EXPECT_EQ(pitch->voices(), 4);
  // 120 ms at 48 kHz is 5760 samples, and character 1 uses four voices where the default uses two.
  EXPECT_EQ(pitch->windowSamples(), 5760.0);
  EXPECT_TRUE(testing::allFinite(out));
  EXPECT_GT(testing::rms(out, 2400, 4800), 0.1);
}

}  // namespace
}  // namespace tso
