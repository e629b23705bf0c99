/*
 * Shapes rendered stereo audio after the fact, either filtering it in place or returning a new
 * buffer of another length. fitToLength keeps the speed and pads, cuts or repeats the sound.
 * stretchToLength changes the length by overlapping windows of the input, choosing where each is
 * read so that it matches what is already written, and hands lengths too short for a window to
 * blockResample. No state is kept between calls.
 */
#include "engine/scratch/rendering/buffer_fitting.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/scratch/rendering/render_limits.h"

namespace tessaro::audio_engine::scratch {
namespace {

// The shorter channel sets the count, so an index below it is valid in both.
std::int64_t usableFrames(const StereoBuffer& buffer) {
  return static_cast<std::int64_t>(std::min(buffer.left.size(), buffer.right.size()));
}

}  // namespace

// One-pole filter: each output mixes the new sample with the previous output. At 1000 Hz and a
// rate of 48000, c is about 0.877, so a new sample counts for about 12 percent. A cutoff that is
// absent, not finite, not positive or at least half the rate leaves the buffer unchanged.
void lowPass(StereoBuffer& buffer, double sampleRate, const std::optional<double>& cutoffHz) {
  if (!cutoffHz || !std::isfinite(*cutoffHz) || !(*cutoffHz > 0) || !(*cutoffHz < sampleRate / 2)) return;
  const double c = core::jsmath::exp(-2 * std::numbers::pi * *cutoffHz / sampleRate);
  for (std::vector<float>* channel : {&buffer.left, &buffer.right}) {
    double y = 0;
    for (float& sample : *channel) {
      y = sample * (1 - c) + y * c;
      sample = static_cast<float>(y);
    }
  }
}

StereoBuffer fitToLength(const StereoBuffer& rendered, double seconds, const ScratchOptions& options) {
  const double rate = options.sampleRate;
  // Repeating needs holdPosition to be set and false; an absent value means a single placement.
  // Without a duration, a single placement lasts at least 0.5 s.
  const bool repeat = options.holdPosition && !*options.holdPosition;
  const double outputSeconds = options.duration ? *options.duration : (repeat ? seconds : jsmath::max(seconds, 0.5));
  StereoBuffer output(boundedFrames(std::ceil(outputSeconds * rate), rate));
  const std::int64_t n = output.frames();
  const std::int64_t have = usableFrames(rendered);
  if (repeat) {
    // Without the test on have, an empty render would advance by 0 and loop forever.
    for (std::int64_t at = 0; have > 0 && at < n; at += have) {
      const std::int64_t count = std::min(have, n - at);
      std::copy_n(rendered.left.begin(), count, output.left.begin() + at);
      std::copy_n(rendered.right.begin(), count, output.right.begin() + at);
    }
    return output;
  }
  // Placement 1 aligns the ends. At a rate of 48000, 0.25 s in a 0.5 s output starts at frame
  // 12000, while 1 s in 0.75 s loses its first 12000 frames.
  const double lead = options.placement && *options.placement == 1 ? outputSeconds - seconds : 0.0;
  const double shift = std::floor(lead * rate);
  // A lead beyond either buffer copies nothing.
  const double limit = static_cast<double>(std::max(n, have));
  // Clamped before the conversion, since a double outside the integer's range has no defined
  // result; NaN counts as no shift.
  const auto q = static_cast<std::int64_t>(std::clamp(std::isnan(shift) ? 0.0 : shift, -limit, limit));
  const std::int64_t from = std::max<std::int64_t>(0, -q);
  const std::int64_t to = std::max<std::int64_t>(0, q);
  const std::int64_t count = std::min(have - from, n - to);
  if (count > 0) {
    std::copy_n(rendered.left.begin() + from, count, output.left.begin() + to);
    std::copy_n(rendered.right.begin() + from, count, output.right.begin() + to);
  }
  return output;
}

// Copies runs of up to 32 consecutive frames and moves only the run starts by m / n. For m = 100
// and n = 200, output frame 40 is the ninth of the second run, which starts at 16, so it reads
// frame 24. Reads past the end repeat frame m - 1.
StereoBuffer blockResample(const StereoBuffer& input, std::int64_t m, std::int64_t n) {
  StereoBuffer output(n);
  if (m <= 0) return output;
  std::int64_t block = std::min<std::int64_t>(m, 32);
  if (block < 2) block = 1;
  for (std::int64_t i = 0; i < n; ++i) {
    const double start = std::floor(static_cast<double>(block) * static_cast<double>(i / block) *
                                    static_cast<double>(m) / static_cast<double>(n));
    const std::int64_t source = std::min<std::int64_t>(m - 1, i % block + static_cast<std::int64_t>(start));
    output.left[static_cast<std::size_t>(i)] = input.left[static_cast<std::size_t>(source)];
    output.right[static_cast<std::size_t>(i)] = input.right[static_cast<std::size_t>(source)];
  }
  return output;
}

StereoBuffer stretchToLength(const StereoBuffer& input, double target) {
  const std::int64_t m = usableFrames(input);
  const double rounded = jsmath::max(1, jsmath::round(target));
  const std::int64_t n = std::max<std::int64_t>(1, boundedFrames(std::isnan(rounded) ? 1.0 : rounded, kMaxRenderRate));
  if (m == 0) return StereoBuffer(n);
  if (m == n) {
    StereoBuffer copy;
    copy.left.assign(input.left.begin(), input.left.begin() + m);
    copy.right.assign(input.right.begin(), input.right.begin() + m);
    return copy;
  }
  std::int64_t window = 1024;
  while (window > std::min(m, n) && window >= 64) window /= 2;
  // Taken when either length is below 64 frames. With 500 as the smaller length, the window halves
  // from 1024 to 256.
  if (window < 64) return blockResample(input, m, n);

  const std::int64_t hop = window / 2;
  const std::int64_t overlap = window - hop;
  const std::int64_t radius = std::max<std::int64_t>(8, window / 8);
  const double ratio = static_cast<double>(n) / static_cast<double>(m);
  StereoBuffer output(n);
  // The opening window is copied unchanged. From then on the frames from g up to the end of the
  // overlap are already written when the loop reaches g, which both the search and the crossfade
  // need.
  const std::int64_t head = std::min({window, m, n});
  std::copy_n(input.left.begin(), head, output.left.begin());
  std::copy_n(input.right.begin(), head, output.right.begin());
  // The search reads every second frame of the overlap: the input's mono sum is kept split into
  // its even and odd frames, so that each candidate's frames lie side by side.
  std::vector<double> parity[2];
  for (std::int64_t i = 0; i < m; ++i) {
    parity[i % 2].push_back(static_cast<double>(input.left[static_cast<std::size_t>(i)]) +
                            input.right[static_cast<std::size_t>(i)]);
  }
  std::vector<double> overlapMono(static_cast<std::size_t>(overlap / 2 + 1));
  for (std::int64_t g = hop; g < n; g += hop) {
    const std::int64_t block = std::min(window, n - g);
    const std::int64_t fade = std::min(block, overlap);
    // The latest start from which a whole block can be read without passing the input's end.
    const std::int64_t top = std::max<std::int64_t>(0, m - block);
    // The input place matching output frame g: when the length doubles, g = 512 points to 256. The
    // search may move up to radius frames away from it.
    const auto nominal = static_cast<std::int64_t>(jsmath::max(0, jsmath::round(static_cast<double>(g) / ratio)));
    const std::int64_t c = std::min(top, nominal);
    const std::int64_t hi = std::min(top, c + radius);
    const std::int64_t lo = std::max<std::int64_t>(0, c - radius);
    std::int64_t start = c;
    if (fade > 7 && lo < hi) {
      const std::size_t taps = static_cast<std::size_t>((fade + 1) / 2);
      double bb = 0;
      for (std::size_t k = 0; k < taps; ++k) {
        const auto at = static_cast<std::size_t>(g) + 2 * k;
        overlapMono[k] = static_cast<double>(output.left[at]) + output.right[at];
        bb += overlapMono[k] * overlapMono[k];
      }
      // The input side's energy slides from a candidate to the next one of the same parity:
      // one frame leaves the window and one joins it.
      double energy[2] = {0, 0};
      for (std::int64_t s = lo; s <= std::min(lo + 1, hi); ++s) {
        // Frame s + 2k of the mono sum is entry s / 2 + k of the list with the parity of s.
        const double* a = parity[s % 2].data() + s / 2;
        for (std::size_t k = 0; k < taps; ++k) energy[s % 2] += a[k] * a[k];
      }
      double best = -std::numeric_limits<double>::infinity();
      for (std::int64_t s = lo; s <= hi; ++s) {
        const double* a = parity[s % 2].data() + s / 2;
        // From lo + 2 on, s / 2 is at least 1, so a[-1] is still inside the list.
        if (s >= lo + 2) energy[s % 2] += a[taps - 1] * a[taps - 1] - a[-1] * a[-1];
        // Four partial sums, so that the products do not wait on one another.
        double ab0 = 0, ab1 = 0, ab2 = 0, ab3 = 0;
        const double* b = overlapMono.data();
        std::size_t k = 0;
        for (; k + 4 <= taps; k += 4) {
          ab0 += a[k] * b[k];
          ab1 += a[k + 1] * b[k + 1];
          ab2 += a[k + 2] * b[k + 2];
          ab3 += a[k + 3] * b[k + 3];
        }
        for (; k < taps; ++k) ab0 += a[k] * b[k];
        const double dot = (ab0 + ab1) + (ab2 + ab3);
        // The sliding subtraction can round to just below zero, which would make the square root
        // NaN.
        const double root = std::sqrt(std::max(energy[s % 2], 0.0) * bb);
        // Normalized correlation, with -1 for silence. The small penalty per frame settles ties in
        // favor of the nominal place, so in silence c itself wins.
        const double score = (root > 1e-12 ? dot / root : -1.0) - static_cast<double>(std::abs(s - c)) * 1e-7;
        if (score > best) {
          best = score;
          start = s;
        }
      }
    }
    for (std::int64_t i = 0; i < fade; ++i) {
      // The weights avoid 0 and 1 and sum to 1 for both sides: a fade of 3 frames uses 0.25, 0.5
      // and 0.75 for the input.
      const double w = static_cast<double>(i + 1) / static_cast<double>(fade + 1);
      const auto out = static_cast<std::size_t>(g + i);
      const auto in = static_cast<std::size_t>(start + i);
      output.left[out] = static_cast<float>(output.left[out] * (1 - w) + input.left[in] * w);
      output.right[out] = static_cast<float>(output.right[out] * (1 - w) + input.right[in] * w);
    }
    // Frames beyond the fade have nothing to blend with yet and are copied as they are; they
    // become the overlap of the next block.
    std::copy_n(input.left.begin() + start + fade, block - fade, output.left.begin() + g + fade);
    std::copy_n(input.right.begin() + start + fade, block - fade, output.right.begin() + g + fade);
  }
  return output;
}

}  // namespace tessaro::audio_engine::scratch
