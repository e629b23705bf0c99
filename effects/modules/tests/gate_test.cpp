/*
 * Drives the gate with constant levels, so that output divided by input is the gain at each sample
 * and its attack, hold and decay can be read directly. The state of the gate carries over from one
 * run to the next, and the tests rely on this: one run brings it to a known state, the next is
 * measured. Most of them turn the look-ahead off, which lines output up with input.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "effects/modules/dynamics/gate.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr float kLoud = 0.1f;      // -20 dBFS, above the -50 dBFS open level
constexpr float kBetween = 0.0029f;  // about -50.75 dBFS, between the open and close levels (-50 and -53)

// The gate is not prepared on construction: tests set their parameters first and then call
// prepare().
class GateTest : public ::testing::Test {
 protected:
  void prepare() { gate.prepare(48000.0, 512); }
  Gate gate;
};

TEST_F(GateTest, TheLookAheadIsTheLatency) {
  prepare();
  // The look-ahead is as long as the attack: 2 ms x 48 = 96 samples here, and 5 ms x 48 = 240 in
  // the next test.
  EXPECT_EQ(gate.latencySamples(), 96);
  Gate off;
  testing::set(off, "lookahead", 0.0f);
  off.prepare(48000.0, 512);
  EXPECT_EQ(off.latencySamples(), 0);
}

TEST_F(GateTest, ALookAheadChangeTakesEffectAndIsReported) {
  prepare();
  testing::set(gate, "lookahead", 0.0f);
  testing::runMono(gate, testing::constant(64, 0.0f));
  EXPECT_EQ(gate.latencySamples(), 0);
  testing::set(gate, "lookahead", 1.0f);
  testing::set(gate, "attack_ms", 5.0f);
  testing::runMono(gate, testing::constant(64, 0.0f));
  EXPECT_EQ(gate.latencySamples(), 240);
  // Loud input opens at once during the warm-up; its first sample leaves 240 samples later.
  const Channel out = testing::runMono(gate, testing::constant(600, kLoud));
  EXPECT_EQ(out[239], 0.0f);
  EXPECT_EQ(out[240], kLoud);
}

TEST_F(GateTest, OpensWithARaisedCosineAndDelaysTheSound) {
  testing::set(gate, "lookahead", 0.0f);
  prepare();
  testing::runMono(gate, testing::constant(480, 0.0f));  // past the 5 ms warm-up
  const Channel out = testing::runMono(gate, testing::constant(200, kLoud));
  // 2 ms at 48 kHz: 96 samples from closed to open.
  const float step = 1.0f / 96.0f;
  // The first loud sample is already one step up the ramp, so index i has taken i + 1 steps: index
  // 47 is at the midpoint and index 95 fully open.
  EXPECT_NEAR(out[0], kLoud * (0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * step)), 1e-6);
  EXPECT_NEAR(out[47], kLoud * 0.5f, 1e-4);
  EXPECT_NEAR(out[95], kLoud, 1e-6);
}

TEST_F(GateTest, BetweenTheThresholdsAClosedGateStaysClosedAndAnOpenOneStaysOpen) {
  testing::set(gate, "lookahead", 0.0f);
  prepare();
  testing::runMono(gate, testing::constant(480, 0.0f));
  const Channel closed = testing::runMono(gate, testing::constant(4800, kBetween));
  EXPECT_EQ(testing::peak(closed), 0.0f);
  testing::runMono(gate, testing::constant(200, kLoud));
  // One second is far longer than the 30 ms hold, so it is the close level, not the hold, that
  // keeps the gate open.
  const Channel open = testing::runMono(gate, testing::constant(48000, kBetween));
  EXPECT_EQ(open[47999], kBetween);
}

TEST_F(GateTest, ClosesAfterTheHoldAndDecaysToExactlyZero) {
  testing::set(gate, "lookahead", 0.0f);
  prepare();
  testing::runMono(gate, testing::constant(480, kLoud));
  const Channel out = testing::runMono(gate, testing::constant(96000, 0.0001f));
  const int hold = 1440;  // 30 ms
  EXPECT_EQ(out[std::size_t(hold - 2)], 0.0001f);
  const float coeff = float(std::exp(-1.0 / (100.0 * 0.001 * 48000.0)));
  // The decay starts at index 1440, so index 1450 has had 11 steps. The coefficient belongs to a
  // time constant of 100 ms, or 4800 samples.
  EXPECT_NEAR(out[std::size_t(hold + 10)], 0.0001f * std::pow(coeff, 11.0f), 1e-9);
  // After almost 20 time constants a pure exponential would still be near 3e-9, so an exact zero
  // needs the gate to end the decay itself.
  EXPECT_EQ(out[95999], 0.0f);
}

TEST_F(GateTest, AFloorKeepsItsGainWhenClosed) {
  testing::set(gate, "lookahead", 0.0f);
  testing::set(gate, "floor_db", -89.9f);
  prepare();
  const Channel out = testing::runMono(gate, testing::constant(48000, 0.0001f));
  // -89.9 dB is a gain of 10^(-89.9 / 20) = 3.2e-5. The second gate, at the default floor, must
  // give exact silence.
  EXPECT_NEAR(out[47999] / 0.0001f, 3.2e-5f, 1e-6f);
  Gate silent;
  testing::set(silent, "lookahead", 0.0f);
  silent.prepare(48000.0, 512);
  EXPECT_EQ(testing::runMono(silent, testing::constant(4800, 0.0001f))[4799], 0.0f);
}

TEST_F(GateTest, ATriggerDuringTheDecayRampsFromThePresentGain) {
  testing::set(gate, "lookahead", 0.0f);
  testing::set(gate, "hold_ms", 0.0f);
  prepare();
  testing::runMono(gate, testing::constant(480, kLoud));
  // With no hold the decay starts at once, and 2400 samples are half a time constant, so the gain
  // is near 0.6, clearly between closed and open.
  const Channel decay = testing::runMono(gate, testing::constant(2400, 0.0001f));
  const float gainNow = decay[2399] / 0.0001f;
  ASSERT_GT(gainNow, 0.0f);
  ASSERT_LT(gainNow, 1.0f);
  const Channel reopen = testing::runMono(gate, testing::constant(10, kLoud));
  // The new ramp must go on from that gain: falling back to zero fails the first check, jumping to
  // fully open fails the second.
  EXPECT_GT(reopen[0] / kLoud, gainNow);
  EXPECT_LT(reopen[0] / kLoud - gainNow, 0.05f);
}

TEST_F(GateTest, RightAfterAResetASignalOpensAtOnce) {
  testing::set(gate, "lookahead", 0.0f);
  prepare();
  // There is no silent run first, unlike in the attack test, so the sound arrives during the
  // warm-up and passes without a ramp.
  const Channel out = testing::runMono(gate, testing::constant(10, kLoud));
  EXPECT_EQ(out[0], kLoud);
}

}  // namespace
}  // namespace tso
