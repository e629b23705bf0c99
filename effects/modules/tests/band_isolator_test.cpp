/*
 * Checks the band isolator in three ways: its cut curve as plain numbers, the gain of probe sines
 * through single bands, and sample comparisons between two instances given the same input. The
 * comparisons cover the phase left by the crossovers, the second signal input, the splitting of
 * long calls and blocks without channels. Exact equality is asked where two routes must do the
 * same arithmetic, and a tolerance where filters or decibels come in.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "effects/modules/filters/band_isolator.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

// prepare is left to each test, because some set parameters before it and others after it, while
// the module is running.
class IsolatorTest : public ::testing::Test {
 protected:
  void prepare() { isolator.prepare(kRate, 512); }
  double gainAt(double hz) { return testing::sineGain(isolator, hz, kRate); }
  BandIsolator isolator;
};

// The points fit a curve straight in decibels up to 0.9, with -20 dB at 0.45 and -40 dB at 0.9,
// then straight in gain down to zero, so 0.95 gives half of 0.01. The other curve stops at -26 dB
// even at full cut. Positions outside 0 to 1 are clamped.
TEST(IsolatorCurve, GivesTheCutLevelsOfBothCurves) {
  EXPECT_EQ(BandIsolator::cutGain(1.0f, false), 0.0f);
  EXPECT_NEAR(BandIsolator::cutGain(0.9f, false), 0.01f, 1e-6);
  EXPECT_NEAR(BandIsolator::cutGain(0.95f, false), 0.005f, 1e-6);
  EXPECT_NEAR(testing::toDb(BandIsolator::cutGain(1.0f, true)), -26.0, 1e-4);
  EXPECT_NEAR(testing::toDb(BandIsolator::cutGain(0.45f, false)), -20.0, 1e-4);
  EXPECT_EQ(BandIsolator::cutGain(-1.0f, false), 1.0f);
  EXPECT_EQ(BandIsolator::cutGain(2.0f, true), BandIsolator::cutGain(1.0f, true));
}

TEST_F(IsolatorTest, DefaultsPassEverythingWithTheCrossoversPhaseOnly) {
  prepare();
  const Channel in = testing::impulse(8192);
  const Channel out = testing::runMono(isolator, in);
  Channel matched = in;
  // A second instance applies just the phase match, in place on a copy of the impulse. Equal
  // outputs mean the summed bands add nothing but that phase, and an energy of 1 confirms that no
  // level is lost.
  BandIsolator phase;
  phase.prepare(kRate, 512);
  float* pointers[1] = {matched.data()};
  phase.matchPhase(pointers, 1, int(matched.size()));
  double energy = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_NEAR(out[i], matched[i], 1e-5) << i;
    energy += double(out[i]) * out[i];
  }
  EXPECT_NEAR(energy, 1.0, 1e-3);
}

struct BandCase {
  const char* description;
  std::vector<std::pair<const char*, float>> settings;
  double probeHz;
  double expectedDb;
};

TEST_F(IsolatorTest, CutsKillsBoostsAndScalesBands) {
  // Each row gets a fresh instance, so no setting leaks into the next. At amount 50 a killed band
  // keeps a gain of 0.5, about -6 dB.
  const BandCase cases[] = {
      {"iso 90 %", {{"low_cut", 90}}, 20, -40.0},
      {"iso 95 %", {{"low_cut", 95}}, 20, testing::toDb(0.005)},
      {"eq 100 %", {{"low_cut", 100}, {"curve", 1}}, 20, -26.0},
      {"high boost", {{"high_boost", 6}}, 15000, 6.0},
      {"kill beats boost", {{"mid_kill", 1}, {"mid_boost", 6}, {"mid_cut", 0}}, 975, -60.0},
      {"amount 0 is unity", {{"low_kill", 1}, {"high_cut", 100}, {"amount", 0}}, 20, 0.0},
      {"amount 50 halves a killed band", {{"low_kill", 1}, {"amount", 50}}, 20, testing::toDb(0.5)},
  };
  for (const BandCase& c : cases) {
    BandIsolator fresh;
    for (const auto& [id, value] : c.settings) testing::set(fresh, id, value);
    fresh.prepare(kRate, 512);
    const double db = testing::toDb(testing::sineGain(fresh, c.probeHz, kRate));
    // An expected level of -60 dB stands for a killed band. What remains there depends on leakage
    // through the filter slopes, so the check asks for less than -40 dB instead of an exact value.
    if (c.expectedDb <= -60.0)
      EXPECT_LT(db, -40.0) << c.description;
    else
      EXPECT_NEAR(db, c.expectedDb, 0.3) << c.description;
  }
}

// 1000 Hz is less than twice 800 Hz, so the upper split is raised to 1600 Hz.
TEST_F(IsolatorTest, AHighSplitBelowTwiceTheLowOneMovesUp) {
  testing::set(isolator, "xover_low", 800.0f);
  testing::set(isolator, "xover_high", 1000.0f);
  EXPECT_EQ(isolator.makeTargets().crossoverHighHz, 1600.0f);
  testing::set(isolator, "mid_kill", 1.0f);
  prepare();
  // The killed mid band now spans one octave, 800 to 1600 Hz; below and above it sound passes.
  const double centre = testing::toDb(gainAt(1131.0));
  // 1131 Hz is the geometric centre of 800 and 1600 Hz. In so narrow a band the neighbours' slopes
  // overlap, so the dip is limited and has bounds on both sides.
  EXPECT_LT(centre, -6.0);
  EXPECT_GT(centre, -12.0);
  EXPECT_GT(testing::toDb(gainAt(6000.0)), -0.5);
  EXPECT_GT(testing::toDb(gainAt(150.0)), -0.5);
}

TEST_F(IsolatorTest, FxBandModeFillsACutBandFromTheSecondSignal) {
  testing::set(isolator, "low_kill", 1.0f);
  testing::set(isolator, "mode", 1.0f);
  prepare();
  const int n = 32768;
  Channel main = testing::sine(30.0, kRate, n, 0.5f);
  // The second signal has another level and phase, so main sound leaking through the killed band
  // would shift the result away from the level of a 0.2 sine.
  Channel fx = testing::sine(30.0, kRate, n, 0.2f, 1.0);
  float* mainPointers[1] = {main.data()};
  float* fxPointers[1] = {fx.data()};
  isolator.processWithFx(mainPointers, fxPointers, 1, n);
  // Measuring from the middle leaves out the time the filters need to settle.
  EXPECT_NEAR(testing::rms(main, n / 2), testing::rms(testing::sine(30.0, kRate, n, 0.2f), n / 2), 0.003);

  // In "kill" mode the second signal changes nothing.
  BandIsolator kill;
  testing::set(kill, "low_kill", 1.0f);
  kill.prepare(kRate, 512);
  BandIsolator plain;
  testing::set(plain, "low_kill", 1.0f);
  plain.prepare(kRate, 512);
  Channel a = testing::noise(4096);
  Channel b = a;
  Channel other = testing::noise(4096, 0.5f, 77);
  float* aPointers[1] = {a.data()};
  float* otherPointers[1] = {other.data()};
  kill.processWithFx(aPointers, otherPointers, 1, 4096);
  b = testing::runMono(plain, b, 4096);
  EXPECT_EQ(a, b);
}

TEST_F(IsolatorTest, OneLongCallEqualsPiecesOfTheLargestBlock) {
  testing::set(isolator, "low_cut", 70.0f);
  prepare();
  BandIsolator reference;
  testing::set(reference, "low_cut", 70.0f);
  reference.prepare(kRate, 512);
  // Set after prepare, so the change happens while audio runs. Smoothing that advanced once per
  // call, not per piece of 512, would make the two outputs differ.
  testing::set(isolator, "high_kill", 1.0f);
  testing::set(reference, "high_kill", 1.0f);
  const Channel in = testing::noise(4096);
  EXPECT_EQ(testing::runMono(isolator, in, 4096), testing::runMono(reference, in, 512));
}

TEST_F(IsolatorTest, ProcessesOnlyTheChannelsItHas) {
  testing::set(isolator, "low_kill", 1.0f);
  prepare();
  std::vector<Channel> one{testing::noise(1024)};
  const Channel before = one[0];
  testing::run(isolator, one);
  EXPECT_NE(one[0], before);
}

// A block without channels still moves the crossover glides, of the split and of the phase match
// alike, so the next block with audio finds them where a block of silence would have left them.
TEST_F(IsolatorTest, ABlockWithoutChannelsStillMovesTheCrossoverGlides) {
  prepare();
  BandIsolator reference;
  reference.prepare(kRate, 512);
  // The split is moved after prepare, so both instances have a glide under way in the blocks that
  // follow.
  for (BandIsolator* module : {&isolator, &reference}) testing::set(*module, "xover_low", 800.0f);
  isolator.process(nullptr, 0, 2400, nullptr);
  isolator.matchPhase(nullptr, 0, 2400);
  Channel silence = testing::constant(2400, 0.0f);
  testing::runMono(reference, silence, 2400);
  float* silent[1] = {silence.data()};
  reference.matchPhase(silent, 1, 2400);

  // Silence leaves no signal in the reference's filters, so a difference in the impulse responses
  // can only come from how far the glides have moved.
  const Channel in = testing::impulse(2048);
  EXPECT_EQ(testing::runMono(isolator, in), testing::runMono(reference, in));
  Channel matched = in;
  Channel matchedReference = in;
  float* one[1] = {matched.data()};
  float* other[1] = {matchedReference.data()};
  isolator.matchPhase(one, 1, 2048);
  reference.matchPhase(other, 1, 2048);
  EXPECT_EQ(matched, matchedReference);
}

}  // namespace
}  // namespace tso
