/*
 * Works the feature steps out on inputs small enough to follow by hand, then runs the builder on a
 * whole random track. The pooling, stacking and lag tests compare exact floats with literal
 * results, while the rank and spline tests compare with a sorted union or with the input samples.
 * Matrix data lies column after column, so each literal list reads as one frame after another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "analysis/dsp/mkl_dct_plan.h"
#include "analysis/ipc/exception.h"
#include "analysis/phrases/log_filterbank.h"
#include "analysis/phrases/sslm_builder.h"
#include "analysis/phrases/sslm_steps.h"

namespace tessaro::inference::phrases {
namespace {

FrameMatrix randomMatrix(int rows, int cols, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(0.0f, 4.0f);
  FrameMatrix m(rows, cols);
  for (float& v : m.data) v = value(random);
  return m;
}

// First and last bin with a positive weight, both inclusive, or {-1, -1} for an empty band. A zero
// between the two ends goes unnoticed.
std::pair<int, int> span(const Filterbank& bank, int band) {
  int first = -1, last = -1;
  for (int j = 0; j < bank.bins; ++j) {
    if (bank.at(band, j) > 0.0f) {
      if (first < 0) first = j;
      last = j;
    }
  }
  return {first, last};
}

TEST(LogFilterbank, TheModulesBands) {
  const Filterbank bank = buildLogFilterbank(44100, 2048, 81, 12, 30.0f, 17000.0f);
  ASSERT_EQ(bank.bands, 81);
  ASSERT_EQ(bank.bins, 1025);
  for (int k = 0; k < 81; ++k) {
    double sum = 0.0;
    for (int j = 0; j < 1025; ++j) sum += bank.at(k, j);
    EXPECT_NEAR(sum, 1.0, 1e-5) << k;
  }
  // One bin is 44100 / 2048 = 21.53 Hz wide, so 30 Hz falls at bin 1.393: bin 1 gets 2 - 1.393 =
  // 0.607 of the weight and bin 2 the other 0.393.
  EXPECT_EQ(span(bank, 0), std::make_pair(1, 2));
  EXPECT_NEAR(bank.at(0, 1), 0.607, 0.001);
  EXPECT_NEAR(bank.at(0, 2), 0.393, 0.001);
  EXPECT_EQ(span(bank, 40), std::make_pair(31, 35));
  EXPECT_EQ(span(bank, 80), std::make_pair(730, 836));
}

TEST(SslmSteps, PoolStackAndLags) {
  FrameMatrix m(2, 5);
  m.data = {1, 9, 4, 2, 3, 3, 8, 0, 5, 5};  // columns (1,9) (4,2) (3,3) (8,0) (5,5)
  // The maximum is taken per row, so (1,9) and (4,2) give (4,9), a frame that is neither of them.
  // With p = 2 the fifth column has no partner and is dropped.
  const FrameMatrix pooled = maxPoolFrames(m, 2);
  EXPECT_EQ(pooled.cols, 2);
  EXPECT_EQ(pooled.data, (std::vector<float>{4, 9, 8, 3}));
  const FrameMatrix stacked = stackFrames(pooled, 1);
  ASSERT_EQ(stacked.rows, 6);
  // Frame 0 takes the last frame before it and frame 1 the first after it.
  EXPECT_EQ(std::vector<float>(stacked.column(0), stacked.column(0) + 6), (std::vector<float>{8, 3, 4, 9, 8, 3}));
  EXPECT_EQ(std::vector<float>(stacked.column(1), stacked.column(1) + 6), (std::vector<float>{4, 9, 8, 3, 4, 9}));

  const float s[] = {0.1f, 0.7f, 0.3f, 0.2f, 0.9f, 0.4f, 0.5f};
  float out[4];
  // Seven lags pooled by 2 make three full bins, so s[6] is never read and the fourth bin repeats
  // 0.9.
  poolLags(s, 7, 2, 4, out);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.7f, 0.3f, 0.9f, 0.9f}));

  FrameMatrix unit(2, 3);
  // Frames 0 and 2 are equal and frame 1 is orthogonal to both, so a distance is either 0 or 1.
  // With lambda = 2 the lags 3 to 5 hold the filler 1.
  unit.data = {1, 0, 0, 1, 1, 0};
  std::vector<float> scratch, products, d(3 * 5);
  lagDistanceBlock(unit, 0, 3, 2, 5, scratch, products, d.data());
  // Lag 1 of frame 0 is the last frame; frames before the first wrap around to the end.
  EXPECT_EQ(d, (std::vector<float>{0, 1, 1, 1, 1, /* frame 1 */ 1, 1, 1, 1, 1, /* frame 2 */ 1, 0, 1, 1, 1}));
  // A block inside the track reads the earlier frames where they are.
  FrameMatrix ramp(1, 6);
  ramp.data = {1, 2, 3, 4, 5, 6};
  std::vector<float> inside(2 * 3);
  // The step does not normalise its frames: 4 against 3 gives 1 - 12 = -11. Distances within 0 to
  // 2 need unit frames from the caller.
  lagDistanceBlock(ramp, 3, 2, 3, 3, scratch, products, inside.data());
  EXPECT_EQ(inside, (std::vector<float>{1 - 12, 1 - 8, 1 - 4, 1 - 20, 1 - 15, 1 - 10}));
}

TEST(SslmSteps, UnionRankMatchesASortedUnion) {
  std::mt19937 random(4);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (int k : {1, 2, 5, 17}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<float> a(static_cast<std::size_t>(k)), b(static_cast<std::size_t>(k));
      for (float& v : a) v = value(random);
      for (float& v : b) v = trial % 3 == 0 ? 1.0f : value(random);
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      std::vector<float> both = a;
      both.insert(both.end(), b.begin(), b.end());
      std::sort(both.begin(), both.end());
      for (int r = 0; r < 2 * k; ++r) ASSERT_EQ(unionRank(a.data(), b.data(), k, r), both[static_cast<std::size_t>(r)]) << k << " " << r;
    }
  }
}

TEST(SslmSteps, SplineResamplingPassesThroughItsSamples) {
  const FrameMatrix row = randomMatrix(1, 125, 9);
  const FrameMatrix up = resampleFrames(row, 501);
  ASSERT_EQ(up.cols, 501);
  EXPECT_NEAR(up.at(0, 0), row.at(0, 0), 1e-4);
  EXPECT_NEAR(up.at(0, 500), row.at(0, 124), 1e-4);
  EXPECT_NEAR(up.at(0, 250), row.at(0, 62), 1e-4);  // 250 x 0.248 = 62
  // With one output column the step (n - 1) / (m - 1) has no value; the result is the first
  // sample.
  EXPECT_NEAR(resampleFrames(row, 1).at(0, 0), row.at(0, 0), 1e-4);
  FrameMatrix single(1, 1);
  single.data = {0.25f};
  EXPECT_EQ(resampleFrames(single, 4).data, (std::vector<float>(4, 0.25f)));
  std::vector<double> one = {3.0};
  bsplinePrefilter(one);
  EXPECT_EQ(one, std::vector<double>{3.0});
  EXPECT_EQ(resampleFrames(row, 125).data, row.data);
}

TEST(SslmBuilder, ShortTrackThresholdsAndShapes) {
  const FrameMatrix features = randomMatrix(81, 501, 21);
  SslmBuilder builder(1);
  std::vector<float> reports;
  const SslmResult result = builder.compute(features, SslmConfig{}, [&](float p) { reports.push_back(p); });
  ASSERT_EQ(result.sslm1.rows, 100);
  ASSERT_EQ(result.sslm1.cols, 501);
  ASSERT_EQ(result.sslm2.rows, 100);
  ASSERT_EQ(result.sslm2.cols, 501);
  EXPECT_EQ(reports, std::vector<float>{0.5f});  // 125 frames never reach 2048
  // P = 125: every lag above 124 lies beyond the track and reads 0.5 after the sigmoid.
  for (int c = 0; c < 501; c += 50) {
    for (int b = 21; b < 100; ++b) EXPECT_NEAR(result.sslm1.at(b, c), 0.5f, 1e-4) << b << " " << c;
    EXPECT_GE(result.sslm1.at(20, c), 0.5f - 1e-4f);
    for (int b = 0; b < 100; ++b) {
      EXPECT_GE(result.sslm1.at(b, c), -1e-3f);
      EXPECT_LE(result.sslm1.at(b, c), 1.0f + 1e-3f);
    }
  }
  // The constructor accepts 0 and the throw has to come from compute; an exception on this line
  // would fail the test.
  SslmBuilder other(0);
  EXPECT_THROW(other.compute(features, SslmConfig{}, {}), DspError);
}

}  // namespace
}  // namespace tessaro::inference::phrases
