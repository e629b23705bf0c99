/*
 * Measures the filter from the outside, through sine gains, bit-exact comparisons and impulse
 * positions, and checks the normalised layout that its parameters are turned into. The audio tests
 * use makeFilter, which sets the parameters before prepare, so the filter starts in the wanted
 * state; the structural tests then change a parameter on a running filter to see the handover. The
 * last tests feed it NaN and huge values and require finite output.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "effects/modules/filters/filter.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

// The settings go in before prepare; a change made afterwards is a transition on a running filter,
// which is what the engage and mode change tests rely on.
std::unique_ptr<Filter> makeFilter(std::vector<std::pair<const char*, float>> settings, double rate = kRate) {
  auto filter = std::make_unique<Filter>();
  for (const auto& [id, value] : settings) testing::set(*filter, id, value);
  filter->prepare(rate, 512);
  return filter;
}

double gainDb(Filter& filter, double hz, double rate = kRate) { return testing::toDb(testing::sineGain(filter, hz, rate)); }

TEST(FilterLayoutTest, SlopesBecomeSectionsAndUnusedFieldsAreNormalised) {
  // A section is worth 12 dB per octave and a half section is rounded up, so 18 needs two sections
  // and 30 needs three.
  const std::pair<float, int> slopes[] = {{12, 1}, {18, 2}, {24, 2}, {30, 3}, {36, 3}};
  for (const auto& [slope, sections] : slopes) {
    Filter filter;
    testing::set(filter, "mode", 1.0f);
    testing::set(filter, "slope_lp", slope);
    EXPECT_EQ(filter.makeLayout().lpSections, sections) << slope;
  }
  Filter dj;
  testing::set(dj, "character", 2.0f);
  testing::set(dj, "stages", 9.0f);
  // With the mode left at its default, character and stages have no effect, so the layout reports
  // fixed values for them. Settings that sound the same therefore give the same layout.
  EXPECT_EQ(dj.makeLayout().character, FilterCharacter::Clean);
  EXPECT_EQ(dj.makeLayout().stages, 1);
  Filter highpass;
  testing::set(highpass, "mode", 2.0f);
  testing::set(highpass, "slope_lp", 12.0f);
  // In high-pass mode the low-pass slope is unused: 12 dB would mean one section, yet the layout
  // keeps its fixed value of two.
  EXPECT_EQ(highpass.makeLayout().lpSections, 2);
}

TEST(FilterDj, TheCentreIsBitIdentical) {
  // 0.02 is still inside the dead zone around the centre, while the rate cap test uses -0.021 to
  // step just outside it.
  auto filter = makeFilter({{"sweep", 0.02f}});
  const Channel in = testing::noise(4096);
  EXPECT_EQ(testing::runMono(*filter, in), in);
}

TEST(FilterDj, FullyLeftTheLowPassSitsAtItsFloor) {
  auto filter = makeFilter({{"sweep", -1.0f}});
  // Fully left the corner is 40 Hz, and a tone ten times higher must be down by more than 70 dB.
  // Fully right mirrors this with a high-pass at 8 kHz.
  EXPECT_NEAR(gainDb(*filter, 40.0), -3.01, 0.25);
  EXPECT_LT(gainDb(*filter, 400.0), -70.0);
  auto right = makeFilter({{"sweep", 1.0f}});
  EXPECT_NEAR(gainDb(*right, 8000.0), -3.01, 0.25);
  EXPECT_LT(gainDb(*right, 800.0), -70.0);
}

TEST(FilterDj, JustOffCentreTheLowPassStartsAtTheRateCap) {
  auto filter = makeFilter({{"sweep", -0.021f}}, 44100.0);
  // 19845 Hz is 0.45 x 44.1 kHz: a 10 kHz tone passes, close to the cap it falls.
  EXPECT_NEAR(gainDb(*filter, 10000.0, 44100.0), 0.0, 0.3);
  EXPECT_NEAR(gainDb(*filter, 19845.0, 44100.0), -3.01, 0.6);
}

TEST(FilterDj, EngagesWithinTenMillisecondsFromTheCentre) {
  auto filter = makeFilter({});
  testing::runMono(*filter, testing::noise(1024));
  testing::set(*filter, "sweep", -1.0f);
  const Channel in = testing::sine(5000.0, kRate, 4800, 0.5f);
  const Channel out = testing::runMono(*filter, in);
  // The sine's own level is about 0.354, so 0.2 over the first 100 samples shows that the filter
  // fades in instead of cutting at once. The second window starts at 2000 samples, well after the
  // 480 that ten milliseconds take.
  EXPECT_GT(testing::rms(out, 0, 100), 0.2);
  EXPECT_LT(testing::rms(out, 2000, 4800), 1e-4);
}

TEST(FilterLowpass, APrimedLowPassStartsAtTheSignalsLevel) {
  auto filter = makeFilter({{"mode", 1.0f}, {"freq", 100.0f}});
  const Channel out = testing::runMono(*filter, testing::constant(200, 0.5f));
  // A 100 Hz low-pass starting from zero state would climb slowly from near silence. Being right
  // on the very first sample requires state that already matches the input.
  EXPECT_NEAR(out[0], 0.5f, 0.01f);
  EXPECT_NEAR(out[199], 0.5f, 0.01f);
}

TEST(FilterModes, BandPassBellNotchAndAllPassGiveTheirResponses) {
  for (float q : {0.5f, 2.0f, 10.0f}) {
    auto bandpass = makeFilter({{"mode", 3.0f}, {"q", q}});
    // The peak stays at 0 dB whatever the Q, so a narrower band does not become louder.
    EXPECT_NEAR(gainDb(*bandpass, 1000.0), 0.0, 0.05) << q;
  }
  auto bell = makeFilter({{"mode", 4.0f}, {"q", 3.0f}});
  const Channel in = testing::noise(4096);
  // At its default gain the bell has nothing to do and must return the input bit for bit, even
  // with a raised Q.
  EXPECT_EQ(testing::runMono(*bell, in), in);
  auto boost = makeFilter({{"mode", 4.0f}, {"gain_db", 12.0f}});
  EXPECT_NEAR(gainDb(*boost, 1000.0), 12.0, 0.05);
  auto notch = makeFilter({{"mode", 6.0f}});
  EXPECT_LT(gainDb(*notch, 1000.0), -30.0);
  EXPECT_NEAR(gainDb(*notch, 100.0), 0.0, 0.2);
  auto allpass = makeFilter({{"mode", 5.0f}, {"stages", 8.0f}});
  // An all-pass changes phase alone, so eight stages in a row must still leave the level flat.
  for (double hz : {100.0, 1000.0, 9000.0}) EXPECT_NEAR(gainDb(*allpass, hz), 0.0, 0.05);
}

TEST(FilterModes, SlopesSetTheRollOff) {
  const std::pair<float, double> slopes[] = {{12.0f, -12.0}, {24.0f, -24.0}, {36.0f, -36.0}};
  for (const auto& [slope, perOctave] : slopes) {
    auto filter = makeFilter({{"mode", 1.0f}, {"slope_lp", slope}, {"freq", 200.0f}});
    // 1600 and 3200 Hz lie three and four octaves above the 200 Hz corner, where the curve has
    // reached its final slope. The difference is positive, hence the minus sign in the comparison.
    const double octave = gainDb(*filter, 1600.0) - gainDb(*filter, 3200.0);
    EXPECT_NEAR(-octave, perOctave, 1.5) << slope;
  }
}

TEST(FilterModes, ResonanceCompensationScalesTheLowPass) {
  auto flat = makeFilter({{"mode", 1.0f}, {"reso_comp", 100.0f}});
  EXPECT_NEAR(gainDb(*flat, 50.0), 0.0, 0.05);
  auto resonant = makeFilter({{"mode", 1.0f}, {"reso_comp", 100.0f}, {"q", 12.0f}});
  // Full compensation scales by (Q / 0.7071) to the power -0.5. For a Q of 12 that is about 0.243,
  // or -12.3 dB, while the default Q above gives a factor of 1.
  EXPECT_NEAR(testing::sineGain(*resonant, 50.0, kRate), std::pow(12.0 / 0.70710678, -0.5), 0.003);
}

TEST(FilterStructure, AModeChangeCrossfadesOverTenMillisecondsIntoAFreshEngine) {
  auto filter = makeFilter({{"mode", 1.0f}, {"freq", 2000.0f}});
  const Channel before = testing::noise(1024, 0.5f, 1);
  // This leaves signal in the old engine. If any of it reached the new one, the exact comparison
  // with the reference below would fail.
  testing::runMono(*filter, before, 256);
  testing::set(*filter, "mode", 2.0f);
  const Channel after = testing::noise(2048, 0.5f, 2);
  const Channel out = testing::runMono(*filter, after, 256);
  auto reference = makeFilter({{"mode", 2.0f}, {"freq", 2000.0f}});
  const Channel fresh = testing::runMono(*reference, after, 256);
  // Ten milliseconds are 480 samples, so the fade runs over the first 256-sample block into the
  // second. From there on the output must equal a filter that has only ever seen the new input;
  // ASSERT stops at the first difference.
  for (int i = 480; i < 2048; ++i) ASSERT_EQ(out[std::size_t(i)], fresh[std::size_t(i)]) << i;
  EXPECT_NE(out[100], fresh[100]);
}

TEST(FilterStructure, OversamplingCharactersReportTheirLatency) {
  auto clean = makeFilter({{"mode", 1.0f}});
  EXPECT_EQ(clean->latencySamples(), 0);
  auto warm = makeFilter({{"mode", 1.0f}, {"character", 1.0f}});
  EXPECT_GT(warm->latencySamples(), 0);
  EXPECT_LE(warm->latencySamples(), 15);
}

TEST(FilterStructure, SwitchingToAnOversampledCharacterRaisesTheLatencyItReports) {
  // With the corner at 20 kHz the impulse keeps its shape, so its peak marks the delay.
  auto filter = makeFilter({{"mode", 1.0f}, {"freq", 20000.0f}});
  EXPECT_EQ(filter->latencySamples(), 0);
  testing::runMono(*filter, testing::constant(2048, 0.0f));
  testing::set(*filter, "character", 1.0f);
  // 2048 samples of silence are about 43 ms, which lets the change of character finish before the
  // latency is read and the impulse is sent.
  testing::runMono(*filter, testing::constant(2048, 0.0f));
  const int latency = filter->latencySamples();
  ASSERT_GT(latency, 0);
  // An impulse through the nearly transparent filter comes out at the reported latency.
  const Channel out = testing::runMono(*filter, testing::impulse(512, 100, 0.05f));
  EXPECT_NEAR(testing::argMaxAbs(out) - 100, latency, 1);
  // Back to clean: the clean engine is delayed to the same latency.
  testing::set(*filter, "character", 0.0f);
  testing::runMono(*filter, testing::constant(2048, 0.0f));
  EXPECT_EQ(filter->latencySamples(), latency);
  const Channel back = testing::runMono(*filter, testing::impulse(512, 100, 0.05f));
  EXPECT_NEAR(testing::argMaxAbs(back) - 100, latency, 1);
}

TEST(FilterFailure, NonFiniteInputIsSilencedAndTheFilterRecovers) {
  for (float character : {0.0f, 1.0f, 2.0f}) {
    auto filter = makeFilter({{"mode", 1.0f}, {"character", character}, {"freq", 3000.0f}});
    Channel in = testing::sine(440.0, kRate, 9600, 0.5f);
    in[3000] = std::numeric_limits<float>::quiet_NaN();
    const Channel out = testing::runMono(*filter, in);
    EXPECT_TRUE(testing::allFinite(out)) << character;
    // Finite output alone could also come from a filter that stays silent for good. From sample
    // 6000 the sine must be back near its level of 0.354.
    EXPECT_GT(testing::rms(out, 6000), 0.3) << character;
  }
}

TEST(FilterFailure, ARunawayStateIsCaughtByTheStateCheck) {
  auto filter = makeFilter({{"mode", 4.0f}, {"gain_db", 24.0f}, {"q", 12.0f}, {"character", 2.0f}, {"drive_db", 24.0f}});
  // 1e30 is a finite input, so a check for NaN or infinity on the way in does not catch it. Boost,
  // drive and a high Q push the internal values further up, and only finite output is demanded,
  // not a particular level.
  const Channel out = testing::runMono(*filter, testing::noise(48000, 1e30f));
  EXPECT_TRUE(testing::allFinite(out));
}

}  // namespace
}  // namespace tso
