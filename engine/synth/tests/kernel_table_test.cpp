// The kernel sets against the kernels' scalar definitions, and against each other, on random data
// with the awkward values mixed in (NaN, infinities, signed zeros), plus the documented examples.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/synth/kernels/kernel_table.h"

namespace tessaro::audio_engine::synth {
namespace {

// Runs each kernel set this machine can execute over the same random input and compares the
// results, bit for bit, with plain scalar loops in the reference namespace. kernelSets picks the
// tables, randomFloats makes input that repeats from its seed, and expectSameFloats reports the
// first difference. Many kernels write in place, so a test copies the input before either side
// runs. The processor checks need no special hardware, as they pass made-up CPUID words to
// avx2Usable and avx512Usable. The last test uses small inputs whose results can be worked out by
// hand.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Both sets where this machine can run them: the SSE2 set always, the AVX2 set where allowed.
std::vector<const KernelTable*> kernelSets() {
  std::vector<const KernelTable*> sets{&sse2Kernels()};
  // Executing AVX2 code where it is not supported ends in an illegal instruction, so the set is
  // added only after the check. On such a machine the loops cover the SSE2 set alone.
  if (avx2Usable()) sets.push_back(&avx2Kernels());
  return sets;
}

// Lengths below, at and just above 4, 8 and 16 exercise the vector loops and their scalar tails:
// 1027 is 256 groups of 4 plus 3. Zero must leave everything untouched.
const std::vector<std::int64_t> kCounts = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 100, 1027};

std::vector<float> randomFloats(std::size_t n, std::uint32_t seed, bool awkward) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  // Five of the 41 equally likely picks replace the value, about one in eight. Short arrays may
  // therefore hold no awkward value, while the long ones almost surely hold several of each.
  std::uniform_int_distribution<int> pick(0, 40);
  std::vector<float> values(n);
  for (float& value : values) {
    value = uniform(random);
    if (!awkward) continue;
    switch (pick(random)) {
      case 0: value = kNan; break;
      case 1: value = kInf; break;
      case 2: value = -kInf; break;
      case 3: value = -0.0f; break;
      // A subnormal float, which would turn into 0 if a kernel ran with flushing to zero.
      case 4: value = 1e-40f; break;
      default: break;
    }
  }
  return values;
}

// Bit-equal, except that any NaN equals any NaN.
bool sameFloat(double a, double b) {
  // NaN sign and payload can depend on operand order and on the instruction used, so they are not
  // compared.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // Comparing bits tells -0.0 from 0.0, which == would accept as equal. Widening a float to double
  // is exact, so one function serves both float and double results.
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expectSameFloats(const std::vector<float>& expected, const std::vector<float>& actual, const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // ASSERT leaves only this helper, at the first mismatch; the calling test goes on with its
    // next check.
    ASSERT_TRUE(sameFloat(expected[i], actual[i])) << what << " at " << i << ": " << expected[i] << " vs " << actual[i];
  }
}

std::string label(const KernelTable& set, std::int64_t n) { return std::string(set.name) + " n=" + std::to_string(n); }

// The scalar definitions.
namespace reference {

float peakMagnitude(const std::vector<float>& x) {
  float peak = 0.0f;
  for (float value : x) {
    // A comparison with NaN is false, so NaN is passed over: {1, NaN, -2} gives 2, and an empty
    // input gives 0. measureLevels and scaleAndClip instead report NaN as the peak.
    if (std::fabs(value) > peak) peak = std::fabs(value);
  }
  return peak;
}

void accumulate(std::vector<float>& acc, const std::vector<float>& src, const std::vector<float>& gain, bool complement) {
  for (std::size_t i = 0; i < gain.size(); ++i) {
    // The work is done in double and rounded to float once, at the store; float arithmetic could
    // differ in the last bit. With acc 1, src 2 and gain 0.25 the result is 1.5, or 2.5 with the
    // complement.
    const double g = complement ? 1.0 - static_cast<double>(gain[i]) : static_cast<double>(gain[i]);
    for (int k = 0; k < 4; ++k) {
      acc[4 * i + k] = static_cast<float>(static_cast<double>(acc[4 * i + k]) + static_cast<double>(src[4 * i + k]) * g);
    }
  }
}

double smooth(double x) { return (3.0 - 2.0 * x) * (x * x); }
double clamp(double x) {
  if (std::isnan(x)) return x;
  return std::min(std::max(x, 0.0), 1.0);
}

// p[0] is the frequency step per bin. p[1] is the centre of a band that is flat out to p[2] on
// either side and fades until p[3], and p[4] is its depth. The low shelf fades out from p[5] to
// p[6], the high shelf fades in from p[7] to p[8], and p[9], p[10] and p[11] are the low, middle
// and high gains.
std::vector<double> eqCurve(int bins, const double* p) {
  std::vector<double> out(bins);
  for (int i = 0; i < bins; ++i) {
    const double f = i * p[0];
    const double band = smooth(clamp((std::fabs(p[1] - f) - p[2]) / (p[3] - p[2])));
    const double low = 1.0 - smooth(clamp((f - p[5]) / (p[6] - p[5])));
    const double high = smooth(clamp((f - p[7]) / (p[8] - p[7])));
    const double shelf = (1.0 - low - high) * p[10] + low * p[9] + high * p[11];
    // band is 0 at the centre and 1 far away, so the sign of p[4] chooses which side is reduced.
    // At 0.5 the centre keeps the shelf gain and the rest is halved; at -0.5 the centre is halved
    // and the rest kept.
    out[i] = p[4] < 0 ? shelf * ((1.0 - band) * p[4] + 1.0) : shelf * (1.0 - p[4] * band);
  }
  return out;
}

// Math.max with 0 over the scaled side, NaN when any was NaN.
void rampStereo(std::vector<float>& data, double gainA, double gainB, double stepA, double stepB, float* out) {
  double a = gainA, b = gainB;
  float peakA = 0.0f, peakB = 0.0f;
  bool nanA = false, nanB = false;
  for (std::size_t i = 0; i < data.size() / 4; ++i) {
    float* item = &data[4 * i];
    item[0] = static_cast<float>(item[0] * a);
    item[1] = static_cast<float>(item[1] * b);
    item[2] = static_cast<float>(item[2] * a);
    item[3] = static_cast<float>(item[3] * b);
    // Only the first two floats of an item feed the peaks, and with their sign: negative values
    // never raise a peak above its starting 0.
    if (std::isnan(item[0])) nanA = true; else peakA = std::max(peakA, item[0]);
    if (std::isnan(item[1])) nanB = true; else peakB = std::max(peakB, item[1]);
    // The step comes after the item, so the first item gets the starting gain. Repeated addition
    // may round differently from gain + i * step.
    a += stepA;
    b += stepB;
  }
  out[0] = nanA ? kNan : peakA;
  out[1] = nanB ? kNan : peakB;
}

void measureLevels(std::vector<float>& samples, double* peaks, std::int64_t& nans, std::int64_t& infs) {
  double peak[2] = {0.0, 0.0};
  bool sawNan[2] = {false, false};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const int side = static_cast<int>(i % 2);
    const double magnitude = std::fabs(samples[i]);
    if (std::isnan(magnitude)) {
      sawNan[side] = true;
      ++nans;
    } else {
      peak[side] = std::max(peak[side], magnitude);
      // An infinity is counted and also becomes the peak of its side, whereas a NaN is counted and
      // makes the whole side's peak NaN.
      if (std::isinf(magnitude)) ++infs;
    }
    // The negated comparison catches NaN as well as infinity, which magnitude >= INFINITY would
    // not.
    if (!(magnitude < INFINITY)) samples[i] = 0.0f;
  }
  for (int side = 0; side < 2; ++side) peaks[side] = sawNan[side] ? NAN : peak[side];
}

double scaleAndClip(std::vector<float>& samples, double gain) {
  double peak = 0.0;
  bool sawNan = false;
  for (float& sample : samples) {
    const double product = sample * gain;
    // A NaN product is stored as full scale, 1, and turns the returned peak into NaN. Otherwise
    // the peak is taken before clipping, so it can exceed 1.
    if (std::isnan(product)) {
      sawNan = true;
      sample = 1.0f;
      continue;
    }
    peak = std::max(peak, std::fabs(product));
    sample = static_cast<float>(std::min(std::max(product, -1.0), 1.0));
  }
  return sawNan ? NAN : peak;
}

}  // namespace reference

TEST(KernelTable, TheChosenSetFollowsTheProcessorAndTheTablesHaveTheirShape) {
  EXPECT_STREQ(kernelSetName(), avx2Usable() ? "avx2" : "sse2");
  EXPECT_EQ(&kernels(), avx2Usable() ? &avx2Kernels() : &sse2Kernels());
  for (const KernelTable* set : {&sse2Kernels(), &avx2Kernels()}) {
    EXPECT_EQ(set->scaleItemsAgain, set->scaleItems) << set->name;
  }
  EXPECT_EQ(sse2Kernels().zeroFloats, avx2Kernels().zeroFloats);
  EXPECT_EQ(sse2Kernels().framesToStereo, avx2Kernels().framesToStereo);
  // The SSE2 table has no fftPasses, so a caller that goes through the chosen table must check the
  // pointer before calling it. Reading the AVX2 table here runs none of its code and works on any
  // machine.
  EXPECT_EQ(sse2Kernels().fftPasses, nullptr);
  EXPECT_NE(avx2Kernels().fftPasses, nullptr);
}

TEST(KernelTable, Avx2NeedsEveryFeatureAndTheOperatingSystemsVectorState) {
  const std::uint32_t osxsave = 1u << 27, avx = 1u << 28, fma = 1u << 12, avx2 = 1u << 5;
  struct Case {
    const char* what;
    CpuidWords words;
    bool usable;
  };
  // The words are the highest CPUID leaf, leaf 1's ECX, leaf 7's EBX and XCR0. In XCR0, 0x7
  // includes bit 1 for XMM and bit 2 for YMM state; 0x3 lacks the second and 0x4 the first. With a
  // highest leaf of 6, the AVX2 bit must be ignored even though it is set.
  const Case cases[] = {
      {"everything", {7, osxsave | avx | fma, avx2, 0x7}, true},
      {"no YMM state enabled", {7, osxsave | avx | fma, avx2, 0x3}, false},
      {"no XMM state enabled", {7, osxsave | avx | fma, avx2, 0x4}, false},
      {"no AVX2", {7, osxsave | avx | fma, 0, 0x7}, false},
      {"no FMA", {7, osxsave | avx, avx2, 0x7}, false},
      {"no OSXSAVE", {7, avx | fma, avx2, 0x7}, false},
      {"leaf 7 missing", {6, osxsave | avx | fma, avx2, 0x7}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(avx2Usable(c.words), c.usable) << c.what;
}

TEST(KernelTable, WideButterfliesNeedAvx2AvxFiveTwelveAndTheOperatingSystemsZmmState) {
  const std::uint32_t leaf1 = (1u << 27) | (1u << 28) | (1u << 12), avx2 = 1u << 5, avx512f = 1u << 16;
  struct Case {
    const char* what;
    CpuidWords words;
    bool usable;
  };
  // XCR0 needs bits 5 to 7 on top of the AVX state: 0xE7 has them all, 0xC7 lacks bit 5 for the
  // opmask registers and 0x67 lacks bit 7 for the upper sixteen ZMM registers.
  const Case cases[] = {
      {"everything", {7, leaf1, avx2 | avx512f, 0xE7}, true},
      {"no opmask state", {7, leaf1, avx2 | avx512f, 0xC7}, false},
      {"no upper ZMM state", {7, leaf1, avx2 | avx512f, 0x67}, false},
      {"no AVX-512F", {7, leaf1, avx2, 0xE7}, false},
      {"no AVX2", {7, leaf1, avx512f, 0xE7}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(avx512Usable(c.words), c.usable) << c.what;
}

TEST(KernelTable, ElementwiseKernelsMatchTheirDefinitions) {
  for (const KernelTable* set : kernelSets()) {
    for (std::int64_t n : kCounts) {
      const auto a = randomFloats(n, 1 + n, true), b = randomFloats(n, 100 + n, true);
      std::vector<float> expected = a, actual = a;
      for (std::int64_t i = 0; i < n; ++i) expected[i] += b[i];
      set->addInto(actual.data(), b.data(), n);
      expectSameFloats(expected, actual, "addInto " + label(*set, n));

      EXPECT_TRUE(sameFloat(set->peakMagnitude(a.data(), n), reference::peakMagnitude(a))) << label(*set, n);

      // 5 lies outside the random range, so an element the copy missed cannot pass for a copied
      // one.
      std::vector<float> copy(n, 5.0f);
      set->copyFloats(copy.data(), a.data(), n);
      expectSameFloats(a, copy, "copyFloats " + label(*set, n));
      set->zeroFloats(copy.data(), n);
      expectSameFloats(std::vector<float>(n, 0.0f), copy, "zeroFloats " + label(*set, n));

      const auto items = randomFloats(4 * n, 200 + n, true);
      std::vector<float> stereo(2 * n), expectedStereo(2 * n);
      for (std::int64_t i = 0; i < n; ++i) {
        expectedStereo[2 * i] = items[4 * i];
        expectedStereo[2 * i + 1] = items[4 * i + 1];
      }
      set->framesToStereo(stereo.data(), items.data(), n);
      expectSameFloats(expectedStereo, stereo, "framesToStereo " + label(*set, n));
    }
  }
}

TEST(KernelTable, ItemKernelsMatchTheirDefinitions) {
  for (const KernelTable* set : kernelSets()) {
    for (std::int64_t n : kCounts) {
      const auto src = randomFloats(4 * n, 300 + n, true);
      const auto gain = randomFloats(n, 400 + n, true);
      std::vector<float> scaled(4 * n), reversed(4 * n), expectedScaled(4 * n), expectedReversed(4 * n);
      for (std::int64_t i = 0; i < n; ++i) {
        for (int k = 0; k < 4; ++k) {
          expectedScaled[4 * i + k] = src[4 * i + k] * gain[i];
          expectedReversed[4 * i + k] = src[4 * i + k] * gain[n - 1 - i];
        }
      }
      set->scaleItems(scaled.data(), src.data(), gain.data(), n);
      set->scaleItemsReversed(reversed.data(), src.data(), gain.data(), n);
      expectSameFloats(expectedScaled, scaled, "scaleItems " + label(*set, n));
      expectSameFloats(expectedReversed, reversed, "scaleItemsReversed " + label(*set, n));

      for (bool complement : {false, true}) {
        std::vector<float> acc = randomFloats(4 * n, 500 + n, true), expected = acc;
        reference::accumulate(expected, src, gain, complement);
        (complement ? set->accumulateComplement : set->accumulateScaled)(acc.data(), src.data(), gain.data(), n);
        expectSameFloats(expected, acc, std::string(complement ? "accumulateComplement " : "accumulateScaled ") +
                                            label(*set, n));
      }

      for (auto [gainA, gainB, stepA, stepB] : {std::tuple{0.5, 1.5, 0.001, -0.002}, std::tuple{1.0, 1.0, 0.0, 0.0}}) {
        std::vector<float> data = src, expected = src;
        // Neither array is initialised, so the kernel must write both peaks even for n = 0, where
        // the definition gives 0.
        float out[2], expectedOut[2];
        reference::rampStereo(expected, gainA, gainB, stepA, stepB, expectedOut);
        set->rampStereo(data.data(), n, gainA, gainB, stepA, stepB, out);
        expectSameFloats(expected, data, "rampStereo " + label(*set, n));
        EXPECT_TRUE(sameFloat(out[0], expectedOut[0]) && sameFloat(out[1], expectedOut[1])) << label(*set, n);
      }
    }
  }
}

TEST(KernelTable, OutputStageKernelsMatchTheirDefinitions) {
  for (const KernelTable* set : kernelSets()) {
    for (std::int64_t n : kCounts) {
      // One NaN turns a side's peak into NaN and hides its size, so the run without awkward values
      // is the one that checks the peaks themselves.
      for (bool awkward : {false, true}) {
        std::vector<float> samples = randomFloats(n, 600 + n, awkward), expected = samples;
        double peaks[2], expectedPeaks[2];
        // Starting from 3 and 4 shows that the kernel adds to the counters and does not reset
        // them.
        std::int64_t nans = 3, infs = 4, expectedNans = 3, expectedInfs = 4;
        reference::measureLevels(expected, expectedPeaks, expectedNans, expectedInfs);
        set->measureLevels(samples.data(), n, peaks, &nans, &infs);
        expectSameFloats(expected, samples, "measureLevels " + label(*set, n));
        EXPECT_TRUE(sameFloat(peaks[0], expectedPeaks[0]) && sameFloat(peaks[1], expectedPeaks[1])) << label(*set, n);
        EXPECT_EQ(nans, expectedNans);
        EXPECT_EQ(infs, expectedInfs);

        std::vector<float> clipped = randomFloats(n, 700 + n, awkward), expectedClipped = clipped;
        const double expectedPeak = reference::scaleAndClip(expectedClipped, 0.75);
        EXPECT_TRUE(sameFloat(set->scaleAndClip(clipped.data(), n, 0.75), expectedPeak)) << label(*set, n);
        expectSameFloats(expectedClipped, clipped, "scaleAndClip " + label(*set, n));
      }
    }
  }
}

TEST(KernelTable, EqCurveMatchesItsDefinition) {
  // In the last row no multiple of 21.5 hits 500, 100 or 2000, so the divisions give infinities
  // and not NaN, and clamp turns them into hard steps. band is then 1 at every bin, and a depth of
  // 1 makes the whole curve 0.
  const double settings[][12] = {
      {10.77, 1000, 100, 400, 0.5, 200, 300, 4000, 6000, 0.5, 1.0, 2.0},
      {10.77, 1000, 100, 400, -0.5, 200, 300, 4000, 6000, 1.0, 0.25, 0.0},
      {21.5, 500, 0, 0, 1.0, 100, 100, 2000, 2000, 1.0, 1.0, 1.0},  // zero widths: divisions by 0
  };
  for (const KernelTable* set : kernelSets()) {
    for (const auto& params : settings) {
      for (int bins : {0, 1, 3, 1024, 1025}) {
        std::vector<double> out(bins);
        set->eqCurve(out.data(), bins, params);
        const auto expected = reference::eqCurve(bins, params);
        for (int i = 0; i < bins; ++i) ASSERT_TRUE(sameFloat(out[i], expected[i])) << set->name << " bin " << i;
      }
    }
  }
}

TEST(KernelTable, DocumentedExamples) {
  for (const KernelTable* set : kernelSets()) {
    SCOPED_TRACE(set->name);
    {
      // Items stay in place and only the gains run backwards: 1 * 30, 2 * 20, 3 * 10.
      std::vector<float> src = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, dst(12);
      const float gain[3] = {10, 20, 30};
      set->scaleItemsReversed(dst.data(), src.data(), gain, 3);
      EXPECT_EQ(dst, (std::vector<float>{30, 30, 30, 30, 40, 40, 40, 40, 30, 30, 30, 30}));
    }
    {
      // Samples alternate between sides: the first holds 1 and infinity, the second NaN and -2, so
      // the -2 does not show in the peaks.
      std::vector<float> samples = {1, kNan, kInf, -2};
      double peaks[2];
      std::int64_t nans = 0, infs = 0;
      set->measureLevels(samples.data(), 4, peaks, &nans, &infs);
      EXPECT_EQ(peaks[0], INFINITY);
      EXPECT_TRUE(std::isnan(peaks[1]));
      EXPECT_EQ(nans, 1);
      EXPECT_EQ(infs, 1);
      EXPECT_EQ(samples, (std::vector<float>{1, 0, 0, -2}));
    }
    {
      std::vector<float> samples = {0.25f, -0.75f, kNan};
      EXPECT_TRUE(std::isnan(set->scaleAndClip(samples.data(), 3, 2.0)));
      EXPECT_EQ(samples, (std::vector<float>{0.5f, -1.0f, 1.0f}));
    }
    {
      std::vector<float> items = {-1, 0.5f, 0, 0, -2, 0.25f, 0, 0};
      float out[2];
      set->rampStereo(items.data(), 2, 1.0, 1.0, 0.0, 0.0, out);
      EXPECT_EQ(out[0], 0.0f);
      EXPECT_EQ(out[1], 0.5f);
    }
    {
      // Depth 0 and three equal gains must give exactly 1, also inside the fades, where the shelf
      // weights have to add up to 1.
      const double params[12] = {10.77, 1000, 100, 400, 0.0, 200, 300, 4000, 6000, 1.0, 1.0, 1.0};
      std::vector<double> out(1024);
      set->eqCurve(out.data(), 1024, params);
      for (double value : out) ASSERT_EQ(value, 1.0);
    }
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
