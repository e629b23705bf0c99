/*
 * Checks the impulse responses the convolver uses: generated ones, ones converted from an asset's
 * samples, and the cache that keeps the converted ones. Assets are seeded noise bursts made in
 * memory, so no files are needed and equal arguments give equal samples. Lengths are compared
 * exactly, levels through measureSpectrum, and cache hits through the change in its conversion
 * counter.
 */
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/modules/convolver/file_ir.h"
#include "effects/modules/convolver/file_ir_cache.h"
#include "effects/modules/convolver/ir_synthesis.h"

namespace tso::convolver {
namespace {

// A small asset made in the test: a decaying noise burst.
std::vector<float> decayingBurst(int n, std::uint32_t seed, double rate = 48000.0) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(static_cast<std::size_t>(n));
  // The burst falls by a factor e every 0.05 s, so 4800 samples at 48 kHz end near e^-2 = 0.14 of
  // the starting level, not in silence.
  for (int i = 0; i < n; ++i) x[std::size_t(i)] = uniform(generator) * float(std::exp(-double(i) / (0.05 * rate)));
  return x;
}

// Normalisation is judged on the mean of both channels, so one channel alone may lie above or
// below 1.
double bandMeanSquare(const GeneratedIr& ir) {
  return (measureSpectrum(ir.left, ir.sampleRate).bandMeanSquare + measureSpectrum(ir.right, ir.sampleRate).bandMeanSquare) / 2.0;
}

TEST(GenerateIr, IsDeterministicStereoAndNormalisedAroundOneKilohertz) {
  const GeneratedIr a = generateIr(2, 1.0, 48000.0);
  const GeneratedIr b = generateIr(2, 1.0, 48000.0);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
  EXPECT_EQ(a.feedbackGain, b.feedbackGain);
  EXPECT_NE(a.left, a.right);
  EXPECT_NEAR(bandMeanSquare(a), 1.0, 1e-3);
  EXPECT_EQ(a.left.back(), 0.0f);
  EXPECT_EQ(a.right.back(), 0.0f);
  EXPECT_GT(a.feedbackGain, 0.0f);
  EXPECT_LT(a.feedbackGain, 1.0f);
}

TEST(GenerateIr, LengthsFollowThePresetTheMultiplierAndTheRate) {
  struct Case {
    int source;
    double length;
    double rate;
    std::size_t samples;
  };
  // Source 2 lasts 0.6 s, or 28800 samples at 48 kHz. At 1000 Hz and a multiplier of 0.1 that
  // would be 60 samples, which is raised to 256. A multiplier of 9 yields only 1.5 times the
  // length, 43200.
  const Case cases[] = {
      {2, 1.0, 48000.0, 28800}, {0, 0.1, 48000.0, 24000}, {1, 1.0, 48000.0, 144000},
      {2, 0.1, 1000.0, 256},    {2, 9.0, 48000.0, 43200}, {7, 0.1, 48000.0, 2880},
  };
  for (const Case& c : cases) {
    const GeneratedIr ir = generateIr(c.source, c.length, c.rate);
    EXPECT_EQ(ir.left.size(), c.samples) << c.source << " " << c.length << " " << c.rate;
    EXPECT_EQ(ir.right.size(), c.samples);
  }
}

TEST(FileIr, AnAssetAtTheModuleRateIsCopiedThenNormalised) {
  const std::vector<float> burst = decayingBurst(4800, 1);
  const GeneratedIr ir = convertFileIr({burst}, 48000.0, 48000.0, 1.0, 1.0);
  ASSERT_EQ(ir.left.size(), burst.size());
  EXPECT_EQ(ir.left, ir.right);  // a mono asset gives equal channels
  const double gain = double(ir.left[0]) / double(burst[0]);
  // One gain taken from the first sample must explain the others, which shows that neither
  // resampling nor a fade has touched them. The step of 97 checks samples up to index 4753.
  for (std::size_t i = 0; i < burst.size(); i += 97) EXPECT_NEAR(ir.left[i], float(double(burst[i]) * gain), 1e-6f) << i;
  EXPECT_NEAR(bandMeanSquare(ir), 1.0, 1e-3);
}

TEST(FileIr, ResamplesStretchesAndCutsAtTenSeconds) {
  const std::vector<float> burst = decayingBurst(9600, 2, 96000.0);
  // A 96 kHz asset at 48 kHz lasts as long in half the samples; a stretch of 2 doubles it.
  EXPECT_EQ(convertFileIr({burst}, 96000.0, 48000.0, 1.0, 1.0).left.size(), 4800u);
  EXPECT_EQ(convertFileIr({burst}, 96000.0, 48000.0, 2.0, 1.0).left.size(), 9600u);
  EXPECT_EQ(convertFileIr({burst}, 96000.0, 48000.0, 1.0, 0.5).left.size(), 2400u);
  // Twenty seconds of input would pass the limit, so the result is 10 s x 48000 = 480000 samples.
  // The next two cases show the lower limit of 256, which holds for an empty asset too.
  EXPECT_EQ(fileIrLength(48000 * 20, 48000.0, 48000.0, 1.0, 1.5), 480000);
  EXPECT_EQ(fileIrLength(0, 48000.0, 48000.0, 1.0, 1.0), 256);
  EXPECT_EQ(fileIrLength(100, 48000.0, 48000.0, 1.0, 1.0), 256);
  // Cut short, the response is faded to a zero last sample.
  const GeneratedIr cut = convertFileIr({burst, burst}, 96000.0, 48000.0, 1.0, 0.5);
  // At the cut, 0.05 s in, the burst is still near 37% of its level, so without the fade the
  // response would end in a step.
  EXPECT_EQ(cut.left.back(), 0.0f);
}

AssetData makeAsset(const std::string& name, std::vector<float> samples) {
  return AssetData{name, 48000.0, {std::move(samples)}, 0.0};
}

TEST(FileIrCache, KeepsFourConversionsAndTellsAnEditedAssetApart) {
  FileIrCache& cache = fileIrCache();
  // The cache may already hold entries when this test starts. The random prefix keeps the names
  // from matching them, and the counts are taken relative to a starting value for the same reason.
  const std::string prefix = "cache-test-" + std::to_string(std::random_device{}()) + "-";
  std::vector<AssetData> assets;
  for (int i = 0; i < 5; ++i) assets.push_back(makeAsset(prefix + std::to_string(i), decayingBurst(2400, std::uint32_t(10 + i))));
  // The arguments other than the asset and its hash stay fixed, so only those two can decide
  // between a hit and a new conversion.
  const auto get = [&](const AssetData& asset) {
    return cache.get(asset, contentHash(asset.channels), 48000.0, 0, 8 * 100 + 5, 1.0, 1.0);
  };
  const std::uint64_t start = cache.conversions();
  for (const AssetData& asset : assets) get(asset);
  EXPECT_EQ(cache.conversions(), start + 5);
  get(assets[4]);
  get(assets[1]);
  EXPECT_EQ(cache.conversions(), start + 5);  // cached
  const GeneratedIr again = get(assets[0]);    // evicted by the fifth
  EXPECT_EQ(cache.conversions(), start + 6);

  // The same name and length with one sample changed is another asset.
  AssetData edited = assets[0];
  // The hash is computed again inside get, so this one changed sample reaches the cache although
  // name and length are the same.
  edited.channels[0][1] += 0.25f;
  const GeneratedIr changed = get(edited);
  EXPECT_EQ(cache.conversions(), start + 7);
  EXPECT_NE(changed.left, again.left);
}

}  // namespace
}  // namespace tso::convolver
