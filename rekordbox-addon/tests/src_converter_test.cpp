// The emulation of rekordbox's sample-rate converter: its kernels, its two inner loops, and its
// output against an independent computation of the same formulas in Python.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

#include "audio_test_files.h"
#include "rekordbox-addon/audio/decoding/pcm_resampler.h"
#include "rekordbox-addon/audio/decoding/src_kernel.h"
#include "rekordbox-addon/audio/decoding/src_loops.h"
#include "rekordbox-addon/audio/processor_features.h"

namespace tessaro::exporter::rekordbox {
namespace {

// A test signal: tones, a noise burst, full-scale stretches and silence.
PcmAudio testSignal(std::int32_t rate, std::int64_t frames) {
  PcmAudio pcm;
  pcm.sampleRate = rate;
  std::minstd_rand random(7);
  for (std::int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double left = 0.4 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 3000 * t);
    double right = 0.5 * std::sin(2 * M_PI * 90 * t + 1);
    if (i % 3000 < 500) left += (static_cast<double>(random() % 2001) - 1000) / 2000;
    if (i % 5000 > 4000) left = right = (i / 50) % 2 == 0 ? 1.0 : -1.0;  // full-scale square
    if (i % 7000 > 6500) left = right = 0;
    pcm.left.push_back(static_cast<std::int16_t>(std::clamp(left * 32768, -32768.0, 32767.0)));
    pcm.right.push_back(static_cast<std::int16_t>(std::clamp(right * 32768, -32768.0, 32767.0)));
  }
  return pcm;
}

AnalysisTimeline windowOf(std::int64_t begin, std::int64_t end) {
  AnalysisTimeline timeline;
  timeline.frameMapped = true;
  timeline.audioBegin = begin;
  timeline.audioEnd = end;
  return timeline;
}

TEST(SrcKernel, BuildsThePhasesOfTheRatePair) {
  const auto up = getSrcKernel(44100, 48000);
  EXPECT_EQ(up->phases, 960);
  EXPECT_EQ(up->inputStep, 882);
  EXPECT_EQ(up->coefficients.size(), 27840u);
  EXPECT_EQ(up->cutoff, 0.54);
  EXPECT_EQ(up->kaiserBeta, 8);
  ASSERT_EQ(up->phaseOffsets.size(), 960u);
  EXPECT_EQ(up->phaseOffsets[959], 959 * 882 / 960);
  const auto doubled = getSrcKernel(22050, 44100);
  EXPECT_EQ(doubled->cutoff, 0.45);
  EXPECT_EQ(doubled->kaiserBeta, 12);
  // Each phase is a slice of one windowed sinc that passes a constant signal unchanged.
  for (int phase = 0; phase < up->phases; phase += 37) {
    double sum = 0;
    for (int t = 0; t < kSrcTaps; ++t) sum += up->coefficients[std::size_t(kSrcTaps * phase + t)];
    EXPECT_NEAR(sum, 1.0, 0.01) << phase;
  }
  EXPECT_EQ(getSrcKernel(44100, 48000), up);
}

TEST(SrcKernel, RefusesRatesTheConverterDoesNotTake) {
  for (const auto& [from, to] : {std::pair{12345, 44100}, std::pair{44100, 7950}, std::pair{200050, 48000}}) {
    try {
      getSrcKernel(from, to);
      ADD_FAILURE() << from << " " << to;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "rekordbox's converter does not resample " + std::to_string(from) +
                                               " Hz audio to " + std::to_string(to) + " Hz");
    }
  }
}

TEST(SrcKernel, ANinthRatePairEmptiesTheCache) {
  // Pairs no other test asks for; nothing but the cache holds their kernels.
  int next = 8050;
  const auto fresh = [&] { return std::weak_ptr<const SrcKernel>(getSrcKernel((next += 50) - 50, 8000)); };
  // First find the moment the cache empties, whatever earlier tests left in it.
  std::vector<std::weak_ptr<const SrcKernel>> kept = {fresh()};
  for (int i = 0; i < 9 && !kept.front().expired(); ++i) {
    kept = {kept.front(), fresh()};
  }
  ASSERT_TRUE(kept.front().expired());
  kept.erase(kept.begin());  // the cache now holds this one only
  for (int i = 0; i < 7; ++i) kept.push_back(fresh());
  for (const auto& kernel : kept) EXPECT_FALSE(kernel.expired());  // eight fit
  const std::weak_ptr<const SrcKernel> ninth = fresh();
  for (const auto& kernel : kept) EXPECT_TRUE(kernel.expired());
  EXPECT_FALSE(ninth.expired());
  EXPECT_EQ(getSrcKernel(next - 50, 8000), ninth.lock());
}

TEST(SrcConversion, MatchesThePythonComputationOfTheFormulas) {
  const testing::TempFolder folder("src-reference");
  struct Case {
    std::int32_t from, to;
    std::int64_t frames;
    bool mapped;
    std::int64_t begin, end;
  };
  const Case cases[] = {
      {22050, 44100, 2600, false, 0, 0},
      {48000, 44100, 3000, true, 1152, 2500},
      {11050, 48000, 900, false, 0, 0},
  };
  for (const Case& c : cases) {
    const PcmAudio pcm = testSignal(c.from, c.frames);
    const AnalysisTimeline timeline = c.mapped ? windowOf(c.begin, c.end) : AnalysisTimeline{};
    const PcmAudio ours = resamplePcm(pcm, timeline, c.to);
    const std::string input = folder.path("in.raw");
    const std::string output = folder.path("out.raw");
    testing::writeStereo(input, pcm.left, pcm.right);
    const std::int64_t end = c.mapped ? c.end : c.frames;
    testing::runWaveformReference("convert '" + input + "' " + std::to_string(c.from) + " " + std::to_string(c.to) +
                                  " " + std::to_string(c.begin) + " " + std::to_string(end) + " '" + output + "'");
    std::vector<std::int16_t> left, right;
    testing::readStereo(output, left, right);
    ASSERT_EQ(ours.left.size(), left.size()) << c.from << " to " << c.to;
    EXPECT_EQ(ours.left, left) << c.from << " to " << c.to;
    EXPECT_EQ(ours.right, right) << c.from << " to " << c.to;
    EXPECT_EQ(ours.sampleRate, c.to);
  }
}

// A conversion of many output blocks, made side by side, against one run of the inner loop over the
// whole input: the blocks meet without a seam, and the window cuts the input at the same samples.
TEST(SrcConversion, ManyBlocksGiveWhatOneRunOverTheWholeInputGives) {
  for (const bool fromFloat : {false, true}) {
    PcmAudio in = testSignal(44100, 90000);
    if (fromFloat) {
      for (std::size_t i = 0; i < in.left.size(); ++i) {
        in.leftFloat.push_back(in.left[i] / 32768.0f + 0x1p-20f);
        in.rightFloat.push_back(in.right[i] / 32768.0f - 0x1p-21f);
      }
    }
    const std::int64_t begin = 1000;
    const std::int64_t end = 85000;
    const PcmAudio converted = resamplePcm(in, windowOf(begin, end), 48000);
    ASSERT_EQ(converted.frames(), 97960);

    const auto kernel = getSrcKernel(44100, 48000);
    const std::int64_t first = -(kSrcTaps - 1);
    std::vector<float> left(static_cast<std::size_t>(in.frames() + 2 * kSrcTaps), 0.0f);
    std::vector<float> right(left.size(), 0.0f);
    for (std::int64_t i = begin; i < end; ++i) {
      const auto slot = static_cast<std::size_t>(i - first);
      left[slot] = fromFloat ? in.leftFloat[static_cast<std::size_t>(i)] : in.left[static_cast<std::size_t>(i)] * 0x1p-15f;
      right[slot] = fromFloat ? in.rightFloat[static_cast<std::size_t>(i)] : in.right[static_cast<std::size_t>(i)] * 0x1p-15f;
    }
    PcmAudio whole;
    whole.left.assign(static_cast<std::size_t>(converted.frames()), 0);
    whole.right = whole.left;
    srcLoops().front().function(*kernel, left.data(), right.data(), first, 0, converted.frames(), whole);
    EXPECT_EQ(converted.left, whole.left) << fromFloat;
    EXPECT_EQ(converted.right, whole.right) << fromFloat;
  }
}

TEST(SrcConversion, KeepsTheLengthAndTheWindowAndClampsFullScale) {
  PcmAudio pcm = testSignal(22050, 4000);
  EXPECT_EQ(resamplePcm(pcm, {}, 44100).frames(), 8000);
  EXPECT_EQ(resamplePcm(pcm, {}, 44100).channels, pcm.channels);
  PcmAudio empty;
  empty.sampleRate = 22050;
  EXPECT_TRUE(resamplePcm(empty, {}, 44100).left.empty());

  // Outside the window the input counts as silence, and the output still covers all of it.
  const PcmAudio windowed = resamplePcm(pcm, windowOf(1152, 3000), 44100);
  PcmAudio silenced = pcm;
  for (std::size_t i = 0; i < silenced.left.size(); ++i) {
    if (i < 1152 || i >= 3000) silenced.left[i] = silenced.right[i] = 0;
  }
  EXPECT_EQ(windowed.left, resamplePcm(silenced, {}, 44100).left);
  EXPECT_EQ(windowed.frames(), 8000);

  // A full-scale square overshoots 1.0 in the filter: the output stays at the limits.
  PcmAudio square;
  square.sampleRate = 48000;
  for (int i = 0; i < 4800; ++i) {
    const std::int16_t v = (i / 240) % 2 == 0 ? 32767 : -32768;
    square.left.push_back(v);
    square.right.push_back(v);
  }
  const PcmAudio out = resamplePcm(square, {}, 44100);
  const auto [low, high] = std::minmax_element(out.left.begin(), out.left.end());
  EXPECT_EQ(*high, 32767);
  EXPECT_EQ(*low, -32768);
}

TEST(SrcConversion, RatesOffTheGridGoThroughFfmpegsResampler) {
  const testing::TempFolder folder("src-fallback");
  const PcmAudio pcm = testSignal(12345, 12345);
  const PcmAudio out = resamplePcm(pcm, {}, 44100);
  ASSERT_EQ(out.frames(), 44100);
  // The same resampler as the ffmpeg CLI's with a float inside, fed the same samples.
  const std::string input = folder.path("in.raw");
  testing::writeStereo(input, pcm.left, pcm.right);
  const std::string bytes = testing::commandOutput(
      "ffmpeg -nostdin -loglevel error -f s16le -ar 12345 -ac 2 -i '" + input +
      "' -af aresample=44100:internal_sample_fmt=fltp -f s16le -");
  ASSERT_GE(bytes.size(), 4u * 40000);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < 40000; ++i) {
    std::int16_t left, right;
    std::memcpy(&left, bytes.data() + 4 * i, 2);
    std::memcpy(&right, bytes.data() + 4 * i + 2, 2);
    wrong += out.left[i] != left || out.right[i] != right;
  }
  EXPECT_EQ(wrong, 0u);
  // Outside the window the input is silence.
  const PcmAudio windowed = resamplePcm(pcm, windowOf(6000, 12345), 44100);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(windowed.left[i], 0) << i;
  EXPECT_NE(windowed.left[30000], 0);
}

float hardwareFmaf(float a, float b, float c) { return std::fmaf(a, b, c); }

TEST(SrcLoops, TheEmulatedMultiplyAddRoundsOnce) {
  // The sum rounds to a float halfway point in double; the exact one lies just below it.
  const float a = 1.0f - 0x1p-18f;
  const float b = 0x1p-24f * (1.0f + 0x1p-18f);
  const float c = 1.0f + 0x1p-23f;
  EXPECT_EQ(emulatedFma(a, b, c), 1.0f + 0x1p-23f);
  EXPECT_NE(static_cast<float>(double(a) * double(b) + double(c)), 1.0f + 0x1p-23f);
  // Results in the subnormal range round once too.
  EXPECT_EQ(emulatedFma(0x1p-70f, 0x1p-70f, 0x1.8p-140f), hardwareFmaf(0x1p-70f, 0x1p-70f, 0x1.8p-140f));
  std::mt19937 random(11);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::size_t wrong = 0;
  for (int i = 0; i < 2000000; ++i) {
    float v[3];
    for (float& x : v) {
      std::uint32_t word = bits(random);
      // Keep the exponents close and small now and then, where halfway and subnormal sums live.
      if (i % 3 == 0) word = (word & 0x807FFFFFu) | ((0x60u + (word >> 28)) << 23);
      if (i % 3 == 1) word = (word & 0x80FFFFFFu);
      std::memcpy(&x, &word, 4);
      if (!std::isfinite(x)) x = 0.5f;
    }
    wrong += emulatedFma(v[0], v[1], v[2]) != hardwareFmaf(v[0], v[1], v[2]);
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(SrcLoops, BothLoopsGiveTheSameSamples) {
  const auto& loops = srcLoops();
  ASSERT_FALSE(loops.empty());
  EXPECT_STREQ(loops.back().name, "emulated");
  EXPECT_EQ(loops.size(), processorHasFma() ? 2u : 1u);
  if (loops.size() == 2) {
    EXPECT_STREQ(loops.front().name, "fma");
  }
  const SrcLoopFunction fused = loops.front().function;
  const SrcLoopFunction emulated = loops.back().function;

  // Float input over many exponents, subnormal ones included.
  PcmAudio in = testSignal(48000, 6000);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (std::size_t i = 0; i < in.left.size(); ++i) {
    const float scale = std::ldexp(1.0f, -static_cast<int>(i % 140));
    in.leftFloat.push_back(unit(random) * scale);
    in.rightFloat.push_back(in.left[i] / 32768.0f);
  }
  for (const std::int32_t to : {44100, 96000}) {
    const auto kernel = getSrcKernel(48000, to);
    PcmAudio a, b;
    a.left.assign(12000, 1);
    a.right.assign(12000, 1);
    b = a;
    convertWithKernel(*kernel, in, 0, 6000, a, fused);
    convertWithKernel(*kernel, in, 0, 6000, b, emulated);
    EXPECT_EQ(a.left, b.left) << to;
    EXPECT_EQ(a.right, b.right) << to;
  }

  // A one-phase kernel that puts the halfway case of the multiply-add in the accumulator: 0.5 by
  // naive rounding, the float below it by a single rounding, 16384 against 16383 after scaling.
  SrcKernel kernel;
  kernel.phases = 1;
  kernel.inputStep = 1;
  kernel.phaseOffsets = {0};
  kernel.coefficients.assign(kSrcTaps, 0.0f);
  kernel.coefficients[0] = 1.0f;
  kernel.coefficients[28] = 1.0f - 0x1p-18f;
  PcmAudio halfway;
  halfway.leftFloat.assign(29, 0.0f);
  halfway.leftFloat[0] = 0.5f - 0x1p-25f;
  halfway.leftFloat[28] = 0x1p-26f * (1.0f + 0x1p-18f);
  halfway.rightFloat = halfway.leftFloat;
  halfway.left.assign(29, 0);
  halfway.right.assign(29, 0);
  for (const SrcLoop& loop : loops) {
    PcmAudio out;
    out.left.assign(29, 0);
    out.right.assign(29, 0);
    convertWithKernel(kernel, halfway, 0, 29, out, loop.function);
    EXPECT_EQ(out.left[28], 16383) << loop.name;
  }
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
