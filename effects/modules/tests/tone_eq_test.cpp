#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "effects/modules/filters/tone_eq.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

struct Setting {
  std::string id;
  float value;
};

std::unique_ptr<ToneEq> makeEq(std::initializer_list<Setting> settings) {
  auto eq = std::make_unique<ToneEq>();
  for (const Setting& s : settings) testing::set(*eq, s.id, s.value);
  eq->prepare(kRate, 512);
  return eq;
}

double gainDb(ToneEq& eq, double hz) {
  return testing::toDb(testing::sineGain(eq, hz, kRate, 48000, 0.1f));
}

// The magnitude of the analog bell s^2 + s (A / Q) + 1 over s^2 + s / (A Q) + 1 at f / f0.
double bellDb(double ratio, double gain, double q) {
  const double a = std::pow(10.0, gain / 40.0);
  const std::complex<double> s(0.0, ratio);
  return 20.0 * std::log10(std::abs((s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0)));
}

TEST(ToneEqTest, DefaultsLeaveTheSignalUntouched) {
  auto eq = makeEq({});
  std::vector<Channel> channels{testing::noise(4096, 0.5f, 1), testing::noise(4096, 0.5f, 2)};
  const std::vector<Channel> input = channels;
  testing::run(*eq, channels);
  EXPECT_EQ(channels, input);
}

TEST(ToneEqTest, BellGainsMatchTheAnalogBell) {
  struct Case {
    float hz, gain, q;
  };
  const Case cases[] = {{1000.0f, 12.0f, 1.0f}, {200.0f, -9.0f, 2.0f}, {12000.0f, 6.0f, 0.71f}, {3000.0f, 24.0f, 8.0f}};
  for (const Case& c : cases) {
    auto eq = makeEq({{"b4_kind", 1.0f}, {"b4_freq", c.hz}, {"b4_gain", c.gain}, {"b4_q", c.q}});
    EXPECT_NEAR(gainDb(*eq, c.hz), c.gain, 0.1) << c.hz;
    for (double ratio : {0.5, 2.0})
      if (c.hz * ratio < 18000.0) {
        EXPECT_NEAR(gainDb(*eq, c.hz * ratio), bellDb(ratio, c.gain, c.q), 0.5) << c.hz << " x" << ratio;
      }
  }
  auto flat = makeEq({{"b2_kind", 1.0f}, {"b2_gain", 0.0f}});
  const Channel in = testing::noise(4096, 0.5f, 3);
  EXPECT_EQ(testing::runMono(*flat, in), in);
}

TEST(ToneEqTest, CutsShelvesTiltAndNotch) {
  struct Case {
    std::initializer_list<Setting> settings;
    double hz;
    double db;
    double tolerance;
  };
  const Case cases[] = {
      // An eighth-order Butterworth high-pass: -3 dB at its frequency, -48 dB an octave below.
      {{{"b1_kind", 4.0f}, {"b1_freq", 1000.0f}, {"b1_steep", 4.0f}, {"b1_q", 0.7071f}}, 1000.0, -3.01, 0.1},
      {{{"b1_kind", 4.0f}, {"b1_freq", 1000.0f}, {"b1_steep", 4.0f}, {"b1_q", 0.7071f}}, 500.0, -48.2, 0.5},
      {{{"b1_kind", 5.0f}, {"b1_freq", 1000.0f}, {"b1_steep", 2.0f}, {"b1_q", 0.7071f}}, 2000.0, -24.1, 0.5},
      {{{"b1_kind", 2.0f}, {"b1_freq", 500.0f}, {"b1_gain", 9.0f}}, 40.0, 9.0, 0.2},
      {{{"b1_kind", 3.0f}, {"b1_freq", 2000.0f}, {"b1_gain", -12.0f}, {"b1_steep", 3.0f}}, 16000.0, -12.0, 0.3},
      {{{"b1_kind", 7.0f}, {"b1_freq", 1000.0f}, {"b1_gain", 12.0f}}, 40.0, -6.0, 0.2},
      {{{"b1_kind", 7.0f}, {"b1_freq", 1000.0f}, {"b1_gain", 12.0f}}, 18000.0, 6.0, 0.3},
      // Depth 0 flattens gain types but keeps the cuts.
      {{{"depth", 0.0f}, {"b1_kind", 1.0f}, {"b1_freq", 1000.0f}, {"b1_gain", 12.0f}}, 1000.0, 0.0, 0.01},
      {{{"depth", 0.0f}, {"b1_kind", 5.0f}, {"b1_freq", 1000.0f}}, 4000.0, -24.0, 1.0},
      // A following band moves with the shift; one that does not follow stays.
      {{{"shift", 1.0f}, {"b1_kind", 1.0f}, {"b1_freq", 1000.0f}, {"b1_gain", 12.0f}}, 2000.0, 12.0, 0.1},
      {{{"shift", 1.0f}, {"b1_kind", 1.0f}, {"b1_freq", 1000.0f}, {"b1_gain", 12.0f}, {"b1_follow", 0.0f}}, 1000.0, 12.0, 0.1},
      {{{"out", -6.0f}}, 1000.0, -6.0, 0.01},
  };
  for (const Case& c : cases) {
    auto eq = makeEq(c.settings);
    EXPECT_NEAR(gainDb(*eq, c.hz), c.db, c.tolerance) << c.settings.begin()->id << " at " << c.hz;
  }
  auto notch = makeEq({{"b1_kind", 6.0f}, {"b1_freq", 1000.0f}, {"b1_q", 2.0f}});
  EXPECT_LT(gainDb(*notch, 1000.0), -40.0);
  EXPECT_NEAR(gainDb(*notch, 4000.0), 0.0, 0.3);
}

TEST(ToneEqTest, MidAndSideBands) {
  // A side band on one channel changes nothing; a mid band acts on it like "both".
  auto side = makeEq({{"b1_kind", 1.0f}, {"b1_gain", 12.0f}, {"b1_chan", 2.0f}, {"b1_freq", 1000.0f}});
  const Channel in = testing::sine(1000.0, kRate, 4800, 0.25f);
  EXPECT_EQ(testing::runMono(*side, in), in);
  auto mid = makeEq({{"b1_kind", 1.0f}, {"b1_gain", 12.0f}, {"b1_chan", 1.0f}, {"b1_freq", 1000.0f}});
  EXPECT_NEAR(gainDb(*mid, 1000.0), 12.0, 0.1);
  // On two channels a side band leaves the mid alone and boosts the difference.
  auto stereo = makeEq({{"b1_kind", 1.0f}, {"b1_gain", 12.0f}, {"b1_chan", 2.0f}, {"b1_freq", 1000.0f}});
  Channel inverted = in;
  for (float& v : inverted) v = -v;
  std::vector<Channel> sideSignal{in, inverted};
  testing::run(*stereo, sideSignal);
  EXPECT_NEAR(testing::toDb(testing::rms(sideSignal[0], 2400, 4800) / testing::rms(in, 2400, 4800)), 12.0, 0.1);
  stereo->reset();
  std::vector<Channel> midSignal{in, in};
  testing::run(*stereo, midSignal);
  EXPECT_NEAR(testing::rms(midSignal[0], 2400, 4800), testing::rms(in, 2400, 4800), 1e-6);
}

TEST(ToneEqTest, ATypeChangeFadesOutAndIn) {
  auto eq = makeEq({{"b1_kind", 1.0f}, {"b1_gain", 12.0f}, {"b1_freq", 1000.0f}});
  testing::runMono(*eq, testing::sine(1000.0, kRate, 4800, 0.1f));
  testing::set(*eq, "b1_kind", 4.0f);
  const Channel out = testing::runMono(*eq, testing::sine(1000.0, kRate, 960, 0.1f, 2.0 * std::numbers::pi * 1000.0 * 4800 / kRate));
  float largestStep = 0.0f;
  for (std::size_t i = 1; i < out.size(); ++i) largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 1]));
  // A 1 kHz sine of peak 0.4 (boosted) moves at most 0.052 per sample; a switch click would jump.
  EXPECT_LT(largestStep, 0.06f);
  // Half way (5 ms at 240 samples) the bell is out and the unity sine passes.
  EXPECT_NEAR(testing::peak(out, 230, 250), 0.1f, 0.02f);
}

}  // namespace
}  // namespace tso
