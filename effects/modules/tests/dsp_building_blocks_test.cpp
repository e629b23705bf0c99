/*
 * Checks the small signal-processing parts one at a time, mostly against values worked out by hand
 * or from a closed formula. The ramps and smoothers are stepped sample by sample and their public
 * fields are read directly, so fields such as remaining and moving are part of the tested
 * behaviour. The filters are judged by what they do to sines, noise and an impulse, and
 * processFinite by the pieces and resets that its two callbacks record.
 */
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "effects/modules/dsp/band_filter_bank.h"
#include "effects/modules/dsp/delay_line.h"
#include "effects/modules/dsp/envelope_follower.h"
#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/sliding_extremum.h"
#include "effects/modules/dsp/stereo_delay.h"
#include "effects/modules/dsp/svf.h"
#include "test_signals.h"

namespace tso {
namespace {

// At 48 kHz, 20 ms gives 960 steps. The ramp must still be short of 1.0 after 959 of them, hit it
// exactly on the 960th and then hold it.
TEST(LinearRamp, ReachesItsTargetExactlyAndIgnoresAnUnchangedTarget) {
  LinearRamp ramp;
  ramp.prepare(48000.0, 20.0);
  EXPECT_EQ(ramp.length, 960);
  ramp.setTarget(1.0f);
  for (int i = 0; i < 959; ++i) ramp.next();
  EXPECT_LT(ramp.value, 1.0f);
  EXPECT_EQ(ramp.next(), 1.0f);
  EXPECT_EQ(ramp.next(), 1.0f);

  // A ramp that was never prepared reaches its target on the first step.
  LinearRamp one;
  one.setTarget(0.25f);
  EXPECT_EQ(one.next(), 0.25f);
  ramp.snap(0.0f);
  ramp.setTarget(0.5f);
  ramp.next();
  const int remaining = ramp.remaining;
  // Setting the same target again must not restart the count, or a caller that repeats it while
  // the ramp runs would keep stretching the glide.
  ramp.setTarget(0.5f);
  EXPECT_EQ(ramp.remaining, remaining);
}

TEST(OnePoleSmoother, SnapsSmallJumpsAndLandsAtOnceWithoutATime) {
  OnePoleSmoother smoother;
  smoother.prepare(48000.0, 20.0, 0.00001f);
  smoother.snap(1.0f);
  // The third argument of prepare is the distance below which a jump is taken at once: 0.000005
  // lies under 0.00001, so no glide starts.
  smoother.setTarget(1.000005f);
  EXPECT_FALSE(smoother.moving);
  EXPECT_EQ(smoother.value, 1.000005f);

  smoother.setTarget(0.0f);
  EXPECT_TRUE(smoother.moving);
  const float first = smoother.next();
  EXPECT_NEAR(first, 1.000005 * std::exp(-1.0 / 960.0), 1e-6);
  // skip(16) has to land where 16 single steps would; with a target of zero that is the value
  // times coeff to the 16th power.
  const float skipped = smoother.skip(16);
  EXPECT_NEAR(skipped, first * std::pow(smoother.coeff, 16.0f), 1e-6);

  OnePoleSmoother instant;
  instant.prepare(48000.0, 0.0, 0.00001f);
  instant.setTarget(5.0f);
  EXPECT_EQ(instant.next(), 5.0f);
  EXPECT_FALSE(instant.moving);
}

TEST(LogSmoother, ClampsToAThousandthAndGlidesInOctaves) {
  LogSmoother smoother;
  EXPECT_EQ(smoother.linearValue, 1000.0f);
  // Zero has no finite logarithm, so the smoother holds its input at 0.001 or above.
  smoother.snap(0.0f);
  EXPECT_EQ(smoother.linearValue, 0.001f);
  EXPECT_EQ(smoother.value, std::log2(0.001f));

  smoother.prepare(48000.0, 20.0, 1e-4f);
  smoother.snap(100.0f);
  smoother.setTarget(400.0f);
  const float next = smoother.next();
  // Two octaves up, one step of the octave offset.
  EXPECT_NEAR(std::log2(next), std::log2(400.0f) - 2.0f * std::exp(-1.0f / 960.0f), 1e-4);
  // The cap of 100000 steps ends the loop even if the smoother never settles. The resting value
  // must be exactly 400, with no rounding left over from working in log2.
  for (int i = 0; i < 100000 && smoother.moving; ++i) smoother.next();
  EXPECT_EQ(smoother.linearValue, 400.0f);
}

TEST(DelayLine, SizesToAPowerOfTwoAndClampsReads) {
  DelayLine line;
  EXPECT_EQ(line.buffer.size(), 8u);
  EXPECT_EQ(line.maxIndex, 4);
  // A length of 100 rounds up to 128 slots, yet reads stop at 100 samples back. After pushing 0 to
  // 199, read(0) is the newest value, 199, and read(1000) is held to 199 - 100 = 99.
  line.prepare(100);
  EXPECT_EQ(line.buffer.size(), 128u);
  for (int i = 0; i < 200; ++i) line.push(float(i));
  EXPECT_EQ(line.read(0), 199.0f);
  EXPECT_EQ(line.read(1000), 99.0f);
  // Halfway between the values 2 and 3 samples back, 197 and 196.
  EXPECT_EQ(line.readLinear(2.5), 196.5f);
  // A line is reproduced exactly by the cubic read.
  EXPECT_NEAR(line.readCubic(10.25), 188.75f, 1e-4);
}

TEST(StereoDelay, DelaysEachChannelByTheSetLength) {
  StereoDelay delay;
  delay.setMaxDelay(3);
  std::vector<float> out;
  // The line starts silent, so three zeros come out before the first input. A length of 0 must
  // hand the sample straight through.
  for (int i = 0; i < 6; ++i) out.push_back(delay.process(0, float(i + 1)));
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 1, 2, 3}));
  StereoDelay none;
  none.setMaxDelay(0);
  EXPECT_EQ(none.process(1, 7.0f), 7.0f);
}

// The magnitude of a section's response at hz, from its steady-state sine response.
double sectionGain(const SvfCoeffs& c, double rate, double hz) {
  SvfState state;
  // Only the second half of the 16384 samples is measured, when the start-up transient has died
  // away. Dividing the two levels cancels the input's amplitude of 0.5.
  const int n = 16384;
  const testing::Channel in = testing::sine(hz, rate, n, 0.5f);
  testing::Channel out(in.size());
  for (int i = 0; i < n; ++i) out[std::size_t(i)] = svfStep(c, state, in[std::size_t(i)]);
  return testing::rms(out, n / 2) / testing::rms(in, n / 2);
}

// One row of the response table. The rows share a 1000 Hz corner and a Q of 0.7071, so a low-pass
// probed at 1000 Hz reads -3.01 dB, while the other probes lie in a pass band or well onto a
// shelf. gainDb is non-zero just for the bell and shelf rows.
struct SvfCase {
  SvfMode mode;
  double gainDb;
  double probeHz;
  double expectedDb;
};

TEST(StateVariableSection, GivesTheResponseOfEachMode) {
  const double rate = 48000.0;
  const SvfCase cases[] = {
      {SvfMode::Lowpass, 0, 1000, -3.01},   {SvfMode::Lowpass, 0, 100, 0.0},    {SvfMode::Highpass, 0, 1000, -3.01},
      {SvfMode::Highpass, 0, 10000, 0.0},   {SvfMode::Bandpass, 0, 1000, 0.0},  {SvfMode::Notch, 0, 100, 0.0},
      {SvfMode::Allpass, 0, 1000, 0.0},     {SvfMode::Allpass, 0, 5000, 0.0},   {SvfMode::Bell, 6, 1000, 6.0},
      {SvfMode::Bell, -6, 1000, -6.0},      {SvfMode::LowShelf, 6, 30, 6.0},    {SvfMode::HighShelf, 6, 15000, 6.0},
  };
  for (const SvfCase& c : cases) {
    const SvfCoeffs coeffs = makeSvfCoeffs(int(c.mode), rate, 1000.0, std::numbers::sqrt2 / 2.0, c.gainDb);
    EXPECT_NEAR(testing::toDb(sectionGain(coeffs, rate, c.probeHz)), c.expectedDb, 0.15)
        << int(c.mode) << " at " << c.probeHz;
  }
  // The centre of the notch is tested as a linear gain, because a perfect null is minus infinity
  // in decibels and would fit no row of the table.
  const SvfCoeffs notch = makeSvfCoeffs(int(SvfMode::Notch), rate, 1000.0, 0.7071, 0.0);
  EXPECT_LT(sectionGain(notch, rate, 1000.0), 0.01);
  const SvfCoeffs butterworth = butterworthLowpass(rate, 1000.0);
  const SvfCoeffs lowpass = makeSvfCoeffs(int(SvfMode::Lowpass), rate, 1000.0, 1.0 / std::numbers::sqrt2, 0.0);
  EXPECT_FLOAT_EQ(butterworth.a1, lowpass.a1);
  EXPECT_EQ(butterworth.k, 1.4142135f);
}

TEST(OnePoleFilter, SplitsIntoLowAndHighThatSumToTheInput) {
  const float g = onePoleCoeff(48000.0, 1000.0);
  float state = 0.0f;
  const testing::Channel in = testing::noise(1000);
  for (float x : in) {
    const OnePoleOutputs out = onePoleStep(g, state, x);
    EXPECT_NEAR(out.low + out.high, x, 1e-6f);
  }
}

TEST(EnvelopeFollower, AttacksDownwardsReleasesUpwardsAndSnaps) {
  EnvelopeFollower follower;
  follower.prepare(48000.0);
  follower.setTimes(1.0f, 10.0f);
  follower.step(-20.0f);
  // One step of a 1 ms attack (48 samples) covers 1 - exp(-1/48), about 2.06 % of the way, so the
  // gain moves from 0 to about -0.412 dB.
  EXPECT_NEAR(follower.gainDb, -20.0f * (1.0f - std::exp(-1.0f / 48.0f)), 1e-4);
  follower.snap(-20.0f);
  // This is 100 release times of 10 ms. The result must be exactly 0, although an exponential only
  // approaches its target, so the follower has to snap at the end.
  for (int i = 0; i < 48000; ++i) follower.step(0.0f);
  EXPECT_EQ(follower.gainDb, 0.0f);
  follower.setTwoStage(true);
  follower.snap(-20.0f);
  // A plain 10 ms release would rise by about 0.042 dB on this first step, so the 0.01 dB limit
  // below tells the two shapes apart.
  const float first = follower.step(0.0f);
  EXPECT_GT(first, -20.0f);
  EXPECT_LT(first - -20.0f, 0.01f);  // the two-stage release starts slowly
}

TEST(SlidingExtremum, AnswersTheExtremumOfTheLastInputs) {
  SlidingExtremum<Extremum::Maximum> maximum;
  maximum.prepare(8);
  const float inputs[] = {1, 5, 2, 3, 1, 0, 0, 4};
  // The window of 3 includes the current input: the 5 counts for its own push and the two after
  // it, then drops out and leaves max(2, 3, 1) = 3.
  const float expected[] = {1, 5, 5, 5, 3, 3, 1, 4};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(maximum.push(inputs[i], 3), expected[i]) << i;
  SlidingExtremum<Extremum::Minimum> minimum;
  minimum.prepare(8);
  // The first answers cover only the inputs seen so far; a window pre-filled with zeros would give
  // 0 here instead of 1.
  const float minima[] = {1, 1, 1, 2, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(minimum.push(inputs[i], 3), minima[i]) << i;
}

TEST(BandFilterBank, KeepsCrossoversApartWithinTheirRange) {
  BandFilterBank bank;
  bank.prepare(44100.0, 50.0);
  bank.setBandCount(4);
  // Four bands have three crossovers. 5 Hz is raised to the 10 Hz floor, 6 Hz is pushed a third of
  // an octave above its neighbour, to about 12.6 Hz, and 30 kHz is cut to 0.45 x 44100 = 19845 Hz.
  bank.snapCrossover(0, 5.0f);
  bank.snapCrossover(1, 6.0f);
  bank.snapCrossover(2, 30000.0f);
  EXPECT_NEAR(bank.crossoverHz(0), 10.0f, 1e-3);
  EXPECT_NEAR(bank.crossoverHz(1), 10.0f * std::exp2(1.0f / 3.0f), 1e-3);
  EXPECT_NEAR(bank.crossoverHz(2), 19845.0f, 0.05);
  bank.setBandCount(0);
  EXPECT_EQ(bank.bandCount(), 1);
  bank.setBandCount(9);
  EXPECT_EQ(bank.bandCount(), 5);
}

TEST(BandFilterBank, BandsSumToTheMatchedPhaseOfTheInput) {
  for (int bands : {1, 2, 3, 5}) {
    // Two banks with the same settings are used so that split and matchPhase both start from fresh
    // filter state.
    BandFilterBank splitter;
    BandFilterBank phase;
    for (BandFilterBank* bank : {&splitter, &phase}) {
      bank->prepare(48000.0, 50.0);
      bank->setBandCount(bands);
    }
    const int n = 4096;
    testing::Channel in = testing::impulse(n);
    std::vector<testing::Channel> outputs(10, testing::Channel(std::size_t(n)));
    float* out[10];
    // Two pointers for each band make ten for the largest count of five; the mono result of band b
    // is read from entry b * 2.
    for (int i = 0; i < 10; ++i) out[i] = outputs[std::size_t(i)].data();
    const float* input[1] = {in.data()};
    splitter.split(input, 1, n, out);
    testing::Channel matched = in;
    float* matchedPointer[1] = {matched.data()};
    phase.matchPhase(matchedPointer, 1, n);
    double energy = 0.0;
    for (int i = 0; i < n; ++i) {
      float sum = 0.0f;
      for (int b = 0; b < bands; ++b) sum += outputs[std::size_t(b * 2)][std::size_t(i)];
      EXPECT_NEAR(sum, matched[std::size_t(i)], 1e-5) << bands << " bands, sample " << i;
      energy += double(sum) * sum;
    }
    // An all-pass keeps the impulse's energy: a flat magnitude.
    EXPECT_NEAR(energy, 1.0, 1e-3) << bands;
  }
}

TEST(Levels, ConvertDecibelsAndFlushTinyValues) {
  EXPECT_EQ(dbToGain(0.0f), 1.0f);
  EXPECT_NEAR(dbToGain(-6.0f), 0.501187f, 1e-5);
  // A power of 1e-13 would be -130 dB, so this shows the floor at -120 dB.
  EXPECT_EQ(powerToDb(1e-13f), -120.0f);
  EXPECT_NEAR(powerToDb(0.01f), -20.0f, 1e-5);
  EXPECT_EQ(flushTiny(1e-16f), 0.0f);
  EXPECT_EQ(flushTiny(-2e-15f), -2e-15f);
}

TEST(FiniteGuard, SilencesBurstsResetsAndKeepsTheTimeline) {
  testing::Channel left = testing::constant(300, 0.5f);
  testing::Channel right = testing::constant(300, 0.5f);
  left[100] = std::numeric_limits<float>::quiet_NaN();
  right[150] = std::numeric_limits<float>::infinity();
  float* channels[2] = {left.data(), right.data()};
  std::vector<std::pair<int, int>> pieces;
  int resets = 0;
  // The bad stretch runs from sample 100 in the left channel to 150 in the right, 51 samples in
  // all, and is silenced in both channels. It is still passed to the callback as a piece of its
  // own, so the offsets and lengths add up to all 300 samples.
  processFinite(
      channels, 2, nullptr, 300, [&](int offset, int length) { pieces.emplace_back(offset, length); },
      [&] { ++resets; });
  // The two bursts lie within 64 samples of each other and count as one stretch.
  EXPECT_EQ(pieces, (std::vector<std::pair<int, int>>{{0, 100}, {100, 51}, {151, 149}}));
  EXPECT_EQ(resets, 1);
  for (int i = 100; i < 151; ++i) {
    EXPECT_EQ(left[std::size_t(i)], 0.0f);
    EXPECT_EQ(right[std::size_t(i)], 0.0f);
  }
  EXPECT_EQ(left[99], 0.5f);
  EXPECT_EQ(right[151], 0.5f);
}

TEST(FiniteGuard, SilencesNonFiniteOutputFromTheFirstBadSample) {
  testing::Channel x = testing::constant(64, 1e38f);
  float* channels[1] = {x.data()};
  int resets = 0;
  processFinite(
      channels, 1, nullptr, 64,
      [&](int offset, int length) {
        // 1e38 x 10 exceeds the largest float, about 3.4e38, so the output turns infinite from
        // sample 10 on although the input was finite.
        for (int i = offset; i < offset + length; ++i) x[std::size_t(i)] *= i >= 10 ? 10.0f : 1.0f;
      },
      [&] { ++resets; });
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(x[9], 1e38f);
  for (int i = 10; i < 64; ++i) EXPECT_EQ(x[std::size_t(i)], 0.0f);
}

}  // namespace
}  // namespace tso
