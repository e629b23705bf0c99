/*
 * Checks the fitting, stretching and low-pass functions on synthetic signals. Counting buffers
 * reveal which input frame landed where, and tones show whether pitch and level survive a stretch.
 * The overlap-add search is compared sample by sample with plainStretch, a direct version of the
 * same formula, so a change to the window, search or cross-fade rules has to be made in both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/scratch/rendering/buffer_fitting.h"

namespace tessaro::audio_engine::scratch {
namespace {

// Frame k holds k + 1 on the left and -(k + 1) on the right.
StereoBuffer counting(std::int64_t frames) {
  StereoBuffer buffer(frames);
  for (std::int64_t k = 0; k < frames; ++k) {
    // Float holds whole numbers of this size exactly, so the tests can compare them for equality.
    buffer.left[static_cast<std::size_t>(k)] = static_cast<float>(k + 1);
    buffer.right[static_cast<std::size_t>(k)] = -static_cast<float>(k + 1);
  }
  return buffer;
}

StereoBuffer tone(std::int64_t frames, double hertz) {
  StereoBuffer buffer(frames);
  for (std::int64_t k = 0; k < frames; ++k) {
    buffer.left[static_cast<std::size_t>(k)] = static_cast<float>(0.5 * std::sin(2 * M_PI * hertz * k / 44100));
    buffer.right[static_cast<std::size_t>(k)] = buffer.left[static_cast<std::size_t>(k)];
  }
  return buffer;
}

// Counts sign changes, with zero taken as positive; a steady tone gives about two per cycle.
int crossings(const std::vector<float>& samples) {
  int count = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) count += (samples[i - 1] < 0) != (samples[i] < 0);
  return count;
}

// The overlap-add stretch as its formula reads (inputs of at least 128 frames to at least 128):
// every candidate's correlation summed afresh over every second frame of the overlap.
StereoBuffer plainStretch(const StereoBuffer& input, std::int64_t n) {
  const auto m = static_cast<std::int64_t>(input.left.size());
  std::int64_t window = 1024;
  while (window > std::min(m, n) && window >= 64) window /= 2;
  // The window has been halved until it fits the shorter side: 300 frames to 451 gives a window of
  // 256, a hop of 128 and a radius of 32.
  const std::int64_t hop = window / 2, overlap = window - hop, radius = std::max<std::int64_t>(8, window / 8);
  const double ratio = static_cast<double>(n) / static_cast<double>(m);
  StereoBuffer output(n);
  for (std::int64_t k = 0; k < std::min({window, m, n}); ++k) {
    output.left[static_cast<std::size_t>(k)] = input.left[static_cast<std::size_t>(k)];
    output.right[static_cast<std::size_t>(k)] = input.right[static_cast<std::size_t>(k)];
  }
  // Scoring the channel sum yields one start for both channels, which keeps them aligned.
  const auto mono = [&](const StereoBuffer& b, std::int64_t k) {
    return static_cast<double>(b.left[static_cast<std::size_t>(k)]) + b.right[static_cast<std::size_t>(k)];
  };
  for (std::int64_t g = hop; g < n; g += hop) {
    const std::int64_t block = std::min(window, n - g), fade = std::min(block, overlap);
    const std::int64_t top = std::max<std::int64_t>(0, m - block);
    // The centre is where g maps to in the input, capped so that the block fits. For 300 to 451 at
    // g = 128 that is 85, but top = 300 - 256 = 44, so c = 44 and the search covers 12 to 44.
    const std::int64_t c = std::min(top, static_cast<std::int64_t>(std::floor(static_cast<double>(g) / ratio + 0.5)));
    const std::int64_t lo = std::max<std::int64_t>(0, c - radius), hi = std::min(top, c + radius);
    std::int64_t start = c;
    double best = -1e300;
    for (std::int64_t s = lo; fade > 7 && s <= hi && lo < hi; ++s) {
      double ab = 0, aa = 0, bb = 0;
      for (std::int64_t l = 0; l < fade; l += 2) {
        ab += mono(input, s + l) * mono(output, g + l);
        aa += mono(input, s + l) * mono(input, s + l);
        bb += mono(output, g + l) * mono(output, g + l);
      }
      const double root = std::sqrt(aa * bb);
      // The small penalty settles equal correlations in favour of the start nearest c. Near-silent
      // overlaps score -1 throughout, so they end up at c as well.
      const double score = (root > 1e-12 ? ab / root : -1.0) - static_cast<double>(std::abs(s - c)) * 1e-7;
      if (score > best) {
        best = score;
        start = s;
      }
    }
    for (std::int64_t i = 0; i < block; ++i) {
      const auto out = static_cast<std::size_t>(g + i), in = static_cast<std::size_t>(start + i);
      // The weights leave out 0 and 1: a fade of 3 frames uses 0.25, 0.5 and 0.75. After the fade
      // the input replaces the output outright.
      const double w = i < fade ? static_cast<double>(i + 1) / static_cast<double>(fade + 1) : 1.0;
      output.left[out] = static_cast<float>(output.left[out] * (1 - w) + input.left[in] * w);
      output.right[out] = static_cast<float>(output.right[out] * (1 - w) + input.right[in] * w);
    }
  }
  return output;
}

TEST(FitToLength, RepeatsPlacesOrCutsTheRendering) {
  const StereoBuffer rendered = counting(22050);
  ScratchOptions options;
  options.sampleRate = 44100;

  options.holdPosition = false;
  options.duration = 2.0;
  const StereoBuffer repeated = fitToLength(rendered, 0.5, options);
  ASSERT_EQ(repeated.frames(), 88200);
  // The stride of 997 touches all four half-second passes without checking each frame.
  for (std::int64_t k = 0; k < 88200; k += 997) EXPECT_EQ(repeated.left[static_cast<std::size_t>(k)], (k % 22050) + 1);

  options.holdPosition.reset();
  options.placement = 1;
  const StereoBuffer late = fitToLength(rendered, 0.5, options);
  ASSERT_EQ(late.frames(), 88200);
  EXPECT_EQ(late.left[66149], 0);
  EXPECT_EQ(late.left[66150], 1);
  EXPECT_EQ(late.right[88199], -22050);

  // The output is now shorter than the rendering and still aligned to its end, so the first 11025
  // frames are cut and output frame 0 holds the value 11026.
  options.duration = 0.25;
  const StereoBuffer cut = fitToLength(rendered, 0.5, options);
  ASSERT_EQ(cut.frames(), 11025);
  EXPECT_EQ(cut.left[0], 11026);
  EXPECT_EQ(cut.left[11024], 22050);

  // Without a duration the output lasts the rendering, at least half a second.
  options.duration.reset();
  options.placement.reset();
  EXPECT_EQ(fitToLength(counting(4410), 0.1, options).frames(), 22050);
  // The half-second minimum does not apply when the rendering repeats.
  options.holdPosition = false;
  EXPECT_EQ(fitToLength(counting(4410), 0.1, options).frames(), 4410);

  options.duration = 601.0;
  EXPECT_THROW(fitToLength(rendered, 0.5, options), std::length_error);
}

TEST(StretchToLength, ShortAndEmptyMaterial) {
  const StereoBuffer input = counting(40);
  EXPECT_EQ(stretchToLength(input, 40).left, input.left);
  // Blocks of 32 frames, each starting where its place in the output maps to in the input.
  const StereoBuffer blocks = stretchToLength(input, 100);
  ASSERT_EQ(blocks.frames(), 100);
  EXPECT_EQ(blocks.left[31], 32);
  // Output frame 32 maps to 32 * 40 / 100 = 12.8, rounded down to input frame 12, which holds 13.
  // The block from 96 starts at frame 38 and runs out after two frames, so frame 98 repeats the
  // last value.
  EXPECT_EQ(blocks.left[32], 13);
  EXPECT_EQ(blocks.left[64], 26);
  EXPECT_EQ(blocks.left[96], 39);
  EXPECT_EQ(blocks.left[98], 40);
  EXPECT_EQ(blocks.right[98], -40);
  const StereoBuffer one = stretchToLength(input, 0.3);
  ASSERT_EQ(one.frames(), 1);
  EXPECT_EQ(one.left[0], 1);
  EXPECT_EQ(stretchToLength(StereoBuffer{}, 0.3).left, std::vector<float>{0.0f});
  EXPECT_EQ(stretchToLength(StereoBuffer{}, 5).frames(), 5);
  EXPECT_THROW(stretchToLength(input, 1e12), std::length_error);
}

TEST(StretchToLength, OverlapAddKeepsThePitch) {
  for (const auto& [from, to] : {std::pair{44100, 22050}, std::pair{22050, 33075}, std::pair{3000, 2000}}) {
    SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to) + " frames");
    const StereoBuffer input = tone(from, 441);
    const StereoBuffer output = stretchToLength(input, to);
    ASSERT_EQ(output.frames(), to);
    // The first window is the input's own start.
    for (std::size_t k = 0; k < 64; ++k) EXPECT_EQ(output.left[k], input.left[k]);
    // Same tone: crossings per frame stay within a few percent.
    const double perFrameIn = static_cast<double>(crossings(input.left)) / from;
    const double perFrameOut = static_cast<double>(crossings(output.left)) / to;
    // A 441 Hz tone crosses zero about 0.02 times per frame; plain resampling to half the length
    // would double that.
    EXPECT_NEAR(perFrameOut / perFrameIn, 1.0, 0.05);
    // The correlation search keeps the joins in phase: no cross-fade cancels the tone.
    double energy = 0;
    for (const float sample : output.left) energy += static_cast<double>(sample) * sample;
    EXPECT_NEAR(std::sqrt(energy / to), 0.5 / std::sqrt(2.0), 0.01);
  }
}

TEST(StretchToLength, TheSearchPicksWhatTheFullCorrelationPicks) {
  // A tone under noise, so that neighbouring candidates score differently.
  std::uint32_t state = 7;
  const auto noisy = [&](std::int64_t frames) {
    StereoBuffer buffer = tone(frames, 317);
    for (std::int64_t k = 0; k < frames; ++k) {
      // Unsigned arithmetic wraps, so the sequence is the same on each run, while successive
      // buffers get different noise because the state carries over.
      state = state * 1664525u + 1013904223u;
      // The top 24 bits fit a float exactly and give noise from -0.5 up to but not including 0.5.
      const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
      buffer.left[static_cast<std::size_t>(k)] += 0.3f * noise;
      // Unequal weights keep some noise in the channel sum, which is what the search scores.
      buffer.right[static_cast<std::size_t>(k)] -= 0.2f * noise;
    }
    return buffer;
  };
  // The pairs cover shrinking and growing with large and small windows. In 5000 to 257 the last
  // block is a single frame, too short for a search, so it takes the centre.
  for (const auto& [from, to] : {std::pair{44100, 30011}, std::pair{9001, 15000}, std::pair{300, 451}, std::pair{5000, 257}}) {
    SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to) + " frames");
    const StereoBuffer input = noisy(from);
    const StereoBuffer output = stretchToLength(input, to);
    const StereoBuffer expected = plainStretch(input, to);
    ASSERT_EQ(output.frames(), to);
    for (std::size_t k = 0; k < static_cast<std::size_t>(to); ++k) {
      // Exact equality also pins the cross-fade arithmetic, not just the chosen starts.
      ASSERT_EQ(output.left[k], expected.left[k]) << k;
      ASSERT_EQ(output.right[k], expected.right[k]) << k;
    }
  }
}

TEST(LowPass, FiltersOnlyCutoffsBelowHalfTheRate) {
  StereoBuffer step(50);
  std::fill(step.left.begin(), step.left.end(), 1.0f);
  std::fill(step.right.begin(), step.right.end(), -1.0f);
  for (const std::optional<double>& unchanged :
       {std::optional<double>{}, std::optional<double>{22050.0}, std::optional<double>{0.0},
        std::optional<double>{std::nan("")}, std::optional<double>{-5.0}}) {
    StereoBuffer copy = step;
    lowPass(copy, 44100, unchanged);
    EXPECT_EQ(copy.left, step.left);
  }
  StereoBuffer filtered = step;
  lowPass(filtered, 44100, 10000.0);
  // Here c is about 0.241, so from a zero state the step's first outputs are 0.759 and 0.942.
  const double c = std::exp(-2 * M_PI * 10000 / 44100);
  double y = 0;
  for (std::size_t n = 0; n < 50; ++n) {
    y = 1 * (1 - c) + y * c;
    EXPECT_NEAR(filtered.left[n], y, 1e-6);
    EXPECT_NEAR(filtered.right[n], -y, 1e-6);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::scratch
