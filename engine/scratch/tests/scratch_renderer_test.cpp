// The renderer against a plain double-precision rendition of its formulas (linear scans, every
// sine and cosine from the formula, one channel at a time), and the timing rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/math/js_math.h"
#include "engine/scratch/rendering/buffer_fitting.h"
#include "engine/scratch/patterns/letter_pattern.h"
#include "engine/scratch/patterns/pattern_builder.h"
#include "engine/scratch/rendering/scratch_renderer.h"
#include "engine/scratch/motion/scratch_timing.h"
#include "engine/scratch/motion/trajectory_profile.h"

namespace tessaro::audio_engine::scratch {
namespace {

using core::jsmath::cos;
using core::jsmath::sin;
constexpr double kPi = std::numbers::pi;

// Owns the samples that view() only points to, so a view must not outlive its Source or a resize
// of the vectors.
struct Source {
  std::vector<float> left, right;
  SourceView view() const { return {left.data(), right.data(), static_cast<std::int64_t>(left.size()), static_cast<double>(left.size())}; }
};

// Builds the same test signal on each call: a rising sweep on the left, a steady 330 Hz tone on
// the right, and noise of opposite sign in the two. Since the channels differ, swapping them would
// show up.
Source makeSource(std::size_t frames) {
  Source source;
  source.left.resize(frames);
  source.right.resize(frames);
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < frames; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition. The upper 24 bits divided by 2^23, minus
    // 1, give noise from -1 up to just below 1.
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    const double t = static_cast<double>(i) / 44100;
    source.left[i] = static_cast<float>(0.5 * std::sin(2 * kPi * (200 + 300 * t) * t) + 0.1 * noise);
    source.right[i] = static_cast<float>(0.4 * std::sin(2 * kPi * 330 * t) - 0.1 * noise);
  }
  return source;
}

// --- the plain rendition ---

double frame(const SourceView& s, int channel, double j, double fallback) {
  // The negated comparisons also catch NaN. The range must be checked before the cast, since
  // converting a negative or too large double to an index is undefined.
  if (!(j >= 0) || j != std::floor(j) || !(j < static_cast<double>(s.frames))) return fallback;
  return (channel == 0 ? s.left : s.right)[static_cast<std::size_t>(j)];
}

// Reads one channel at a fractional position x. Kernel 1 is a cubic, 2 a windowed sinc, 3 an
// average that depends on speed, and other values are linear. Positions at or beyond either end
// return the end frame before a kernel is chosen.
double plainSample(const SourceView& s, int channel, double x, int kernel, double speed) {
  const double f = s.length;
  if (x <= 0) return frame(s, channel, 0, 0);
  if (x >= f - 1) return frame(s, channel, f - 1, 0);
  const double i = std::floor(x), t = x - i;
  const double y0 = frame(s, channel, i, 0), y1 = frame(s, channel, i + 1, 0);
  if (kernel == 1) {
    // Next to the ends the missing outer neighbour is replaced by the end frame: at i = 0, ym
    // equals y0. The cubic passes through the frames themselves, giving y0 at t = 0 and
    // approaching y1 at t = 1.
    const double ym = frame(s, channel, std::max(0.0, i - 1), y0);
    const double y2 = frame(s, channel, std::min(f - 1, i + 2), y1);
    return y0 + t * (0.5 * (y1 - ym) + t * (ym - 2.5 * y0 + 2 * y1 - 0.5 * y2 + t * (0.5 * (y2 - ym) + 1.5 * (y0 - y1))));
  }
  if (kernel == 2) {
    // Reading faster than normal widens the sinc, which lowers its cutoff and reduces aliasing.
    // Slower reading keeps width 1. The window stays 16 frames to each side whatever the speed.
    const double w = std::max(1.0, std::fabs(speed));
    double sum = 0, total = 0;
    for (double j = i - 15; j <= i + 16; ++j) {
      // At a whole x, frame i + 16 is exactly 16 away and is left out. Frames outside the source
      // add to neither sum nor total, so dividing by total keeps the level near the ends.
      if (j < 0 || j >= static_cast<double>(s.frames) || std::fabs(j - x) >= 16) continue;
      const double d = j - x, u = d / w;
      const double sinc = std::fabs(u) < 1e-10 ? 1 : sin(kPi * u) / (kPi * u);
      const double c = sinc * (0.5 + 0.5 * cos(kPi * d / 16)) / w;
      sum += c * frame(s, channel, j, 0);
      total += c;
    }
    return std::fabs(total) <= 1e-12 ? 0 : sum / total;
  }
  if (kernel == 3) {
    // Rounds halves up and limits n to 1 to 8: speed 2.5 gives 3, which averages the six frames
    // from i - 2 to i + 3. With n = 1 the linear read at the bottom is used.
    double n = std::floor(std::fabs(speed) + 0.5);
    n = std::min(8.0, std::max(1.0, n));
    if (n > 1) {
      double sum = 0;
      int count = 0;
      for (double j = i - n + 1; j <= i + n; ++j) {
        if (j >= 0 && j <= f - 1) {
          sum += frame(s, channel, j, 0);
          ++count;
        }
      }
      return count ? sum / count : 0;
    }
  }
  return y0 + t * (y1 - y0);
}

// Scales gain by a squared sine over the first and last h frames of a pass. The first and last
// frames come out at 0, a frame h/2 in at one half, and a frame h in at the full gain. In a pass
// shorter than both fades the two factors multiply.
double fadeGain(double gain, double w, double pass, double h) {
  if (gain > 0 && h > 0) {
    if (w < h) gain *= std::pow(sin(std::max(0.0, w) * kPi / 2 / h), 2);
    if (pass - w - 1 < h) gain *= std::pow(sin(std::max(0.0, pass - w - 1) * kPi / 2 / h), 2);
  }
  return gain;
}

// A one-pole filter run over each channel with its own state, starting from silence. A missing,
// non-positive or NaN cutoff, or one at or above half the sample rate, leaves the buffer as it is.
void plainLowPass(StereoBuffer& b, double rate, const std::optional<double>& hz) {
  if (!hz || !(*hz > 0) || !(*hz < rate / 2)) return;
  const double c = core::jsmath::exp(-2 * kPi * *hz / rate);
  for (auto* channel : {&b.left, &b.right}) {
    double y = 0;
    // The state y stays in double precision; only the stored sample is rounded to float, so
    // rounding does not build up from frame to frame.
    for (float& x : *channel) x = static_cast<float>(y = x * (1 - c) + y * c);
  }
}

// Renders a letter pattern frame by frame: fix the lengths, list the passes, then walk each
// segment of each pass, work out the source position, read both channels and apply the gain. The
// low-pass runs last, over the finished buffer.
StereoBuffer plainClassic(const SourceView& source, const Pattern& p, const ScratchOptions& o) {
  const double r = o.sampleRate;
  double tempo = o.tempo;
  if (std::isfinite(o.tempo) && o.tempo > 0) {
    // Picks whichever of the tempo, its half and its double lies nearest 120. The strict
    // comparison keeps the given tempo on a tie: 80 and 160 are both 40 away, so 80 stays.
    for (const double candidate : {o.tempo * 0.5, o.tempo * 2}) {
      if (std::fabs(candidate - 120) < std::fabs(tempo - 120)) tempo = candidate;
    }
  }
  const double beatLength = o.beatLength && *o.beatLength > 0 ? *o.beatLength : 1;
  const double l = std::max(1, p.beatCount) * beatLength * 60 / tempo;
  // Without a duration the output lasts at least half a second, even if the pattern is shorter.
  const double e = o.duration ? *o.duration : std::max(l, 0.5);
  const double n = std::ceil(e * r), pass = std::ceil(l * r);
  // Negative when the pattern is longer than the output: a 0.5 s pattern in 0.25 s at 44100 gives
  // -11025, which cuts the front of the pattern and keeps its end. Only a held render uses it.
  const double start = o.placement == 1 ? std::floor((e - l) * r) : 0;
  const double h = o.fade ? std::max(0.0, *o.fade * r / 1000) : 0;
  StereoBuffer out(static_cast<std::int64_t>(n));
  std::vector<std::pair<double, double>> passes;
  // An unset option differs from true, so it repeats like false does. Repeated passes start at
  // frame 0, and each adds its own start to the read position, so the source moves on instead of
  // starting over.
  if (o.holdPosition == true) {
    passes.emplace_back(start, 0);
  } else {
    for (double u = 0; u < n; u += pass) passes.emplace_back(u, u);
  }
  // Source frames per letter unit: 33.66 ms at 44100 is about 1484.4 frames.
  const double scale = o.msPerUnit / 1000 * r;
  for (const auto& [u, base] : passes) {
    for (const PatternSegment& seg : p.segments) {
      // Stays null for runs and reverse runs, which are handled without it. A target letter must
      // lie in a stroke, because its branch below reads through the pointer.
      const Stroke* stroke = nullptr;
      for (const Stroke& s : p.strokes) {
        if (s.firstSegment <= seg.index && seg.index <= s.lastSegment) stroke = &s;
      }
      // Both limits are rounded down the same way, so a segment ends exactly where the next begins
      // and no frame is skipped or written twice.
      for (double w = std::floor(pass * seg.startTime); w < std::floor(pass * seg.endTime); ++w) {
        const double o2 = u + w;
        if (o2 >= n) break;
        // Frames before the output are skipped while w keeps counting, so the motion and fades
        // stay where they belong in the pass.
        if (o2 < 0) continue;
        const double f = w - std::floor(pass * seg.startTime);
        double pos;
        if (seg.run) {
          pos = seg.startPos * scale + f + base;
        } else if (seg.reverse) {
          pos = seg.startPos * scale - f + base;
        } else {
          // Easing spans the whole stroke rather than the segment, so several letters in one
          // direction make a single smooth movement.
          const double k0 = std::floor(pass * stroke->startTime), k1 = std::floor(pass * stroke->endTime);
          // A stroke of one frame would divide by zero below, so it stays at the segment's start.
          if (k1 - k0 <= 1) {
            pos = seg.startPos * scale + base;
          } else {
            const double x = (w - k0) / (k1 - k0 - 1);
            // Easing 0 moves evenly and 1 follows a half cosine. With 0.6 and x = 0.25 the cosine
            // gives 0.146, so y is about 0.188. Both ends stay at 0 and 1 for any easing.
            const double y = x + o.easing.value_or(1) * ((1 - cos(kPi * x)) / 2 - x);
            pos = stroke->startPos * scale + (stroke->endPos - stroke->startPos) * scale * y + base;
          }
        }
        // A muted letter still gets its position computed but has gain 0. Fades count from the
        // edges of the pass, not of the segment.
        const double gain = fadeGain(seg.open ? o.gain.value_or(1) : 0, w, pass, h);
        out.left[static_cast<std::size_t>(o2)] = static_cast<float>(plainSample(source, 0, pos, o.kernel.value_or(0), 1) * gain);
        out.right[static_cast<std::size_t>(o2)] = static_cast<float>(plainSample(source, 1, pos, o.kernel.value_or(0), 1) * gain);
      }
    }
  }
  plainLowPass(out, r, o.lowPassHz);
  return out;
}

// Evaluates a cubic spline through (seconds, milliseconds) points, where m holds the second
// derivative at each point. Times before the first or after the last point return that point's
// value, so the search below stays inside the list. Point times must increase.
double plainPosition(const Trajectory& t, double at, const std::vector<double>& m) {
  if (t.points.empty()) return 0;
  if (at <= t.points.front().first) return t.points.front().second;
  if (at >= t.points.back().first) return t.points.back().second;
  std::size_t i = 0;
  while (!(at <= t.points[i + 1].first)) ++i;
  const double h = t.points[i + 1].first - t.points[i].first, s = (at - t.points[i].first) / h;
  return (std::pow(1 - s, 3) - (1 - s)) * m[i] * h * h / 6 + (s * s * s - s) * m[i + 1] * h * h / 6 +
         s * t.points[i + 1].second + (1 - s) * t.points[i].second;
}

// Moves between envelope points along a half cosine, which is level at each point and reaches the
// mean halfway. An empty envelope means full gain.
double plainEnvelope(const Trajectory& t, double at) {
  const auto& e = t.envelope;
  if (e.empty()) return 1;
  if (at <= e.front().first) return e.front().second;
  if (at >= e.back().first) return e.back().second;
  std::size_t j = 0;
  while (!(at <= e[j + 1].first)) ++j;
  return e[j].second + (e[j + 1].second - e[j].second) * (1 - cos(kPi * (at - e[j].first) / (e[j + 1].first - e[j].first))) / 2;
}

double plainMute(const Trajectory& t, double at) {
  if (t.mutes.empty()) return 1;
  double d = std::numeric_limits<double>::infinity();
  // The distance to a span is negative inside it and positive outside; the nearest span decides.
  // Gain is 0 up to the span's edge and then rises linearly to 1 over 1.5 ms, about 66 frames at
  // 44100.
  for (const auto& [start, end] : t.mutes) d = std::min(d, std::max(start - at, at - end));
  return d <= 0 ? 0 : std::min(1.0, d / 0.0015);
}

// Renders a trajectory in a single pass. Unlike the classic rendition it takes the tempo as given,
// counts one beat, and ignores holdPosition, so folding and repeating are left to the caller.
StereoBuffer plainTrajectory(const SourceView& source, const Trajectory& t, const ScratchOptions& o) {
  const double r = o.sampleRate;
  const double l = o.beatLength.value_or(1) * 60 / o.tempo;
  const double e = o.duration ? *o.duration : std::max(l, 0.5);
  const double n = std::ceil(e * r), pass = std::ceil(l * r);
  const double start = o.placement == 1 ? std::floor((e - l) * r) : 0;
  const double h = o.fade ? std::max(0.0, *o.fade * r / 1000) : 0;
  const std::vector<double> m = splineCurvatures(t);
  double lowest = t.points.empty() ? 0 : t.points.front().second;
  for (const auto& point : t.points) lowest = std::min(lowest, point.second);
  // Moves the whole path so that its lowest point lands on startOffset: with a lowest point of -3
  // and an offset of 8, 11 ms are added throughout.
  const double shift = o.startOffset ? *o.startOffset - lowest : 0;
  StereoBuffer out(static_cast<std::int64_t>(n));
  for (double i = 0; i < pass; ++i) {
    const double o2 = i + start;
    if (o2 >= n) break;
    if (o2 < 0) continue;
    const double time = i / r;
    const double pos = (plainPosition(t, time, m) + shift) * r / 1000;
    // Speed is measured between one frame before and one frame after, in source frames per output
    // frame. At the ends of the pass the span shrinks, and the divisor below never drops under one
    // frame.
    const double t0 = std::max(0.0, time - 1 / r), t1 = std::min(time + 1 / r, l);
    const double speed = std::fabs(plainPosition(t, t1, m) - plainPosition(t, t0, m)) * r / 1000 / std::max(1.0, (t1 - t0) * r);
    // Loudness follows speed: speedFloor at rest, 1 from speedFull upward, with speedCurve bending
    // the rise between them.
    const double loud = t.speedFloor + (1 - t.speedFloor) * std::pow(std::min(1.0, std::max(0.0, speed / t.speedFull)), t.speedCurve);
    const double gain = fadeGain(loud * o.gain.value_or(1) * plainEnvelope(t, time) * plainMute(t, time), i, pass, h);
    out.left[static_cast<std::size_t>(o2)] = static_cast<float>(plainSample(source, 0, pos, o.kernel.value_or(0), speed) * gain);
    out.right[static_cast<std::size_t>(o2)] = static_cast<float>(plainSample(source, 1, pos, o.kernel.value_or(0), speed) * gain);
  }
  plainLowPass(out, r, o.lowPassHz);
  return out;
}

double largestDifference(const StereoBuffer& a, const StereoBuffer& b) {
  // Infinity makes the callers' EXPECT_LT fail when the lengths differ, and keeps the loop within
  // both buffers.
  if (a.frames() != b.frames()) return std::numeric_limits<double>::infinity();
  double worst = 0;
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    worst = std::max({worst, std::fabs(double(a.left[i]) - b.left[i]), std::fabs(double(a.right[i]) - b.right[i])});
  }
  return worst;
}

ScratchOptions layoutOptions(double msPerUnit, double tempo, std::optional<double> beatLength = std::nullopt) {
  ScratchOptions options;
  options.msPerUnit = msPerUnit;
  options.tempo = tempo;
  options.beatLength = beatLength;
  return options;
}

// --- tests ---

TEST(ScratchTiming, FoldTempoAndPatternLengths) {
  // Covers doubling, halving, the tie at 80, and values that cannot be folded, which come back
  // unchanged.
  for (const auto& [tempo, folded] : {std::pair{60.0, 120.0}, std::pair{240.0, 120.0}, std::pair{180.0, 90.0},
                                      std::pair{80.0, 80.0}, std::pair{0.0, 0.0}, std::pair{-30.0, -30.0},
                                      std::pair{124.0, 124.0}, std::pair{62.0, 124.0}}) {
    EXPECT_EQ(foldTempo(tempo), folded) << tempo;
  }
  EXPECT_TRUE(std::isnan(foldTempo(std::nan(""))));
  EXPECT_TRUE(std::isinf(foldTempo(std::numeric_limits<double>::infinity())));
  EXPECT_EQ(patternTempo(1, 60), 120);
  EXPECT_EQ(patternTempo(0, 60), 120);
  EXPECT_EQ(patternTempo(std::nullopt, 180), 90);
  const Pattern two = buildPattern("EA.DA");
  EXPECT_EQ(patternBeats(two, std::nullopt), 2);
  EXPECT_EQ(patternBeats(two, 1.5), 3);
  EXPECT_EQ(patternBeats(two, -1.0), 2);
  // A difference of 1e-7 is already enough to stop a length counting as natural.
  EXPECT_TRUE(isNaturalLength(0.689478));
  EXPECT_FALSE(isNaturalLength(0.6894781));
  EXPECT_FALSE(isNaturalLength(std::nullopt));
}

TEST(ScratchTiming, LeadInBeforeAnEndAlignedPattern) {
  const Pattern one = buildPattern("EA");
  ScratchOptions o = layoutOptions(33.66, 120);
  o.duration = 2.0;
  o.placement = 1;
  // Repeated classic passes begin at frame 0, so end placement gives no lead-in until the pattern
  // is held. Held, one beat at 120 takes 0.5 s of the 2 s and leaves 1.5.
  EXPECT_EQ(patternLeadIn(one, o), 0);  // classic, not held
  o.holdPosition = true;
  EXPECT_DOUBLE_EQ(patternLeadIn(one, o), 1.5);
  o.holdPosition = false;
  EXPECT_EQ(patternLeadIn(one, o), 0);
  o.holdPosition.reset();
  o.profile = 1;
  o.beatLength = kNaturalBeatLength;
  const Pattern pro = buildPattern("EA", layoutOptions(templateLetterStep(), 120));
  // With the natural beat length the pattern lasts its natural duration, not the 0.5 s that a
  // musical beat gives two lines below.
  EXPECT_DOUBLE_EQ(patternLeadIn(pro, o), 2.0 - naturalDuration(pro));
  o.beatLength = 1.0;
  EXPECT_DOUBLE_EQ(patternLeadIn(pro, o), 1.5);
  o.placement.reset();
  EXPECT_EQ(patternLeadIn(pro, o), 0);
}

TEST(SourceView, KernelsReadTheEndsAndTheSincByRecurrence) {
  const Source source = makeSource(4000);
  const SourceView view = source.view();
  for (int kernel = 0; kernel <= 3; ++kernel) {
    // Exact equality holds because positions past an end return the end frame itself, whatever the
    // kernel. NaN reads the first frame.
    EXPECT_EQ(view.sampleAt(0, 1e9, kernel, 2.5), source.left.back()) << kernel;
    EXPECT_EQ(view.sampleAt(1, 3999.5, kernel, 1), source.right.back()) << kernel;
    EXPECT_EQ(view.sampleAt(0, -3, kernel, 1), source.left.front()) << kernel;
    EXPECT_EQ(view.sampleAt(0, std::nan(""), kernel, 1), source.left.front()) << kernel;
  }
  double worst = 0;
  for (const double speed : {0.3, 1.0, 1.7, 3.2, 8.0, -2.5}) {
    // The uneven step gives many different fractions. The last position, 3995.1, has a sinc window
    // that runs past the end of the source.
    for (double x = 0; x < 4000; x += 17.37) {
      double left, right;
      view.sincPair(x, speed, left, right);
      worst = std::max({worst, std::fabs(left - plainSample(view, 0, x, 2, speed)),
                        std::fabs(right - plainSample(view, 1, x, 2, speed))});
      for (int kernel = 0; kernel <= 3; ++kernel) {
        ASSERT_NEAR(view.sampleAt(1, x, kernel, speed), plainSample(view, 1, x, kernel, speed), 1e-12);
      }
    }
  }
  // sincPair gets a looser bound than sampleAt, which must agree with the plain formulas to 1e-12
  // above.
  EXPECT_LT(worst, 1e-6);
  EXPECT_EQ(SourceView{}.sampleAt(0, 5, 2, 1), 0);
}

TEST(ScratchRenderer, ClassicRendersMatchThePlainRendition) {
  const Source source = makeSource(44100 * 4);
  struct Case {
    std::string dna;
    double tempo;
    int kernel;
    std::optional<double> duration;
    std::optional<bool> hold;
    std::optional<int> placement;
    std::optional<double> beatLength;
  };
  // The rows cover repeated passes, a tempo that folds from 62 to 124, output cut at its end (1.3
  // s of 1.8), output cut at its front (0.25 s of about 0.86, held at the end), and four and a
  // half passes of a halved beat.
  for (const Case& c : std::vector<Case>{{"EADA.EACA", 120, 0, 2.0, std::nullopt, std::nullopt, std::nullopt},
                                         {"EADA.EACA", 62, 1, std::nullopt, true, 1, std::nullopt},
                                         {"R<.aEa", 100, 2, 1.3, std::nullopt, std::nullopt, 1.5},
                                         {"-EzA.Bb", 140, 3, 0.25, true, 1, std::nullopt},
                                         {"CCAAD.R", 90, 2, 3.0, false, std::nullopt, 0.5}}) {
    SCOPED_TRACE(c.dna + " at " + std::to_string(c.tempo) + ", kernel " + std::to_string(c.kernel));
    // Run distances are fixed at layout time, so the layout needs the folded tempo. The renderer
    // then gets the raw one and has to fold it to the same value.
    ScratchOptions o = layoutOptions(33.66, foldTempo(c.tempo), c.beatLength);
    const Pattern pattern = buildPattern(c.dna, o);
    o.tempo = c.tempo;
    o.sampleRate = 44100;
    o.duration = c.duration;
    o.holdPosition = c.hold;
    o.placement = c.placement;
    o.kernel = c.kernel;
    o.easing = 0.6;
    o.fade = 2.0;
    o.gain = 0.8;
    o.lowPassHz = 9000.0;
    const StereoBuffer rendered = renderScratch(source.view(), pattern, o);
    // Two empty buffers would also match, so the comparison needs a non-empty render to mean
    // anything.
    EXPECT_GT(rendered.frames(), 0);
    EXPECT_LT(largestDifference(rendered, plainClassic(source.view(), pattern, o)), 1e-6);
  }
}

TEST(ScratchRenderer, ClassicPassesAndPlacement) {
  const Source source = makeSource(44100 * 3);
  // A run reads the source at normal speed: with linear reads at whole positions, the source itself.
  const Pattern run = buildPattern("R");
  ScratchOptions o = layoutOptions(33.66, 120);
  o.sampleRate = 44100;
  EXPECT_EQ(renderScratch(source.view(), run, o).frames(), 22050);
  o.duration = 2.0;
  const StereoBuffer repeated = renderScratch(source.view(), run, o);
  ASSERT_EQ(repeated.frames(), 88200);
  // Four passes, each reading one pass further into the source.
  for (std::size_t k = 0; k < 88200; k += 1234) EXPECT_EQ(repeated.left[k], source.left[k]) << k;
  o.holdPosition = true;
  o.placement = 1;
  const StereoBuffer held = renderScratch(source.view(), run, o);
  // 88200 output frames less 22050 for the pattern put its first frame at 66150; the frame before
  // it is still silent.
  EXPECT_EQ(held.left[66149], 0.0f);
  EXPECT_EQ(held.left[66150], source.left[0]);
  EXPECT_EQ(held.left[88199], source.left[22049]);
  o.duration = 0.25;
  const StereoBuffer late = renderScratch(source.view(), run, o);
  ASSERT_EQ(late.frames(), 11025);
  // The output is half as long as the pattern, so its first frame is pattern frame 11025.
  EXPECT_EQ(late.left[0], source.left[11025]);
  // A muted letter is silent.
  o = layoutOptions(33.66, 120);
  o.sampleRate = 44100;
  const StereoBuffer muted = renderScratch(source.view(), buildPattern("Ea", o), o);
  for (std::size_t k = 11025; k < 22050; ++k) ASSERT_EQ(muted.left[k], 0.0f) << k;
}

TEST(ScratchRenderer, ProfessionalRendersMatchThePlainRendition) {
  const Source source = makeSource(44100 * 4);
  const TrajectoryProfile& profile = trajectoryProfile();
  for (const auto& [dna, beatLength, hold, smoothing] :
       {std::tuple{"EADA.EACA", std::optional<double>{kNaturalBeatLength}, std::optional<bool>{}, false},
        std::tuple{"EADA.EACA", std::optional<double>{1.0}, std::optional<bool>{}, false},
        std::tuple{"DAbA.R", std::optional<double>{}, std::optional<bool>{false}, true},
        std::tuple{"QAEA", std::optional<double>{kNaturalBeatLength}, std::optional<bool>{false}, false}}) {
    SCOPED_TRACE(std::string(dna) + (beatLength ? " beat length " + std::to_string(*beatLength) : ""));
    const Pattern pattern = buildPattern(dna, layoutOptions(templateLetterStep(), 120, beatLength));
    // Differs from the layout on purpose: the expected render below uses the profile's letterStep,
    // so the 33.66 given here must have no effect.
    ScratchOptions o = layoutOptions(33.66, 120, beatLength);
    o.sampleRate = 44100;
    o.profile = 1;
    o.holdPosition = hold;
    o.smoothing = smoothing;
    o.easing = 1.0;
    const StereoBuffer rendered = renderScratch(source.view(), pattern, o);

    const double natural = naturalDuration(pattern);
    const Trajectory letters = buildLetterPattern(pattern, natural);
    ScratchOptions q = o;
    q.msPerUnit = profile.letterStep;
    // At tempo 120 a beat lasts half a second, so twice the natural duration in beats gives
    // exactly that duration in seconds.
    q.beatLength = natural * 2;
    q.placement = 1;
    q.holdPosition = hold.value_or(true);
    q.startOffset = 8.0;
    q.fade = 1.5;
    q.gain = 1.45;
    q.kernel = smoothing ? 3 : 2;
    q.lowPassHz = 10000.0;
    StereoBuffer expected;
    const double musical = patternBeats(pattern, beatLength) * 60 / 120;
    // A beat length that is not the natural one, with a musical length at least one frame away
    // from the natural duration, takes the stretched path: render once at natural length from
    // frame 0, stretch to the musical length, then fit to the output.
    if (!isNaturalLength(beatLength) && std::fabs(musical - natural) >= 1 / 44100.0) {
      ScratchOptions once = q;
      once.duration = natural;
      once.placement = 0;
      expected = fitToLength(stretchToLength(plainTrajectory(source.view(), letters, once), std::ceil(musical * 44100)), musical, q);
      EXPECT_EQ(rendered.frames(), static_cast<std::int64_t>(std::ceil(std::max(musical, 0.5) * 44100)));
    } else if (hold == false) {
      ScratchOptions once = q;
      once.duration = natural;
      once.placement = 0;
      once.holdPosition = true;
      expected = fitToLength(plainTrajectory(source.view(), letters, once), natural, q);
    } else {
      expected = plainTrajectory(source.view(), letters, q);
      EXPECT_EQ(rendered.frames(), static_cast<std::int64_t>(std::ceil(std::max(natural, 0.5) * 44100)));
    }
    EXPECT_LT(largestDifference(rendered, expected), 1e-6);
  }
}

TEST(ScratchRenderer, MutedSpansRampAroundTheirSilence) {
  const Source source = makeSource(44100);
  // A copy, so adding mutes leaves the shared profile as it was for the other tests.
  Trajectory t = trajectoryProfile().trajectory;
  t.mutes = {{0.1, 0.15}};
  ScratchOptions o = layoutOptions(templateLetterStep(), 120, 0.344739 * 2);
  o.sampleRate = 44100;
  o.duration = 0.344739;
  const StereoBuffer out = renderTrajectory(source.view(), t, o);
  for (int k = 4410; k <= 6615; ++k) ASSERT_EQ(out.left[static_cast<std::size_t>(k)], 0.0f) << k;
  // 70 frames lie just beyond the ramp of about 66, so the sound is back at its full gain there.
  // The silent frames above include both edges of the span, 0.1 s and 0.15 s.
  EXPECT_NE(out.left[4410 - 70], 0.0f);
  EXPECT_NE(out.left[6615 + 70], 0.0f);
  EXPECT_LT(largestDifference(out, plainTrajectory(source.view(), t, o)), 1e-6);
}

TEST(ScratchRenderer, RendersBeyondTenMinutesFailWithAText) {
  const Source source = makeSource(1000);
  ScratchOptions o = layoutOptions(33.66, 120);
  o.sampleRate = 44100;
  o.duration = 601.0;
  // Caught by hand because the message is checked too; EXPECT_THROW below checks only the type.
  try {
    renderScratch(source.view(), buildPattern("EA"), o);
    ADD_FAILURE() << "no error";
  } catch (const std::length_error& error) {
    EXPECT_EQ(std::string(error.what()), "scratch render of 601.0 seconds exceeds the limit of 600 seconds");
  }
  o.duration.reset();
  // Folding doubles this to 0.04, which still makes one beat last 1500 seconds, so the limit
  // applies to the pattern's own length as well as to a given duration.
  o.tempo = 0.02;
  EXPECT_THROW(renderScratch(source.view(), buildPattern("EA"), o), std::length_error);
  o.profile = 1;
  o.tempo = 0.02;
  EXPECT_THROW(renderScratch(source.view(), buildPattern("EA", layoutOptions(templateLetterStep(), 120)), o),
               std::length_error);
  // Nothing to cover gives an empty rendering.
  o = layoutOptions(33.66, std::nan(""));
  o.sampleRate = 44100;
  EXPECT_EQ(renderScratch(source.view(), buildPattern("EA"), o).frames(), 0);
}

}  // namespace
}  // namespace tessaro::audio_engine::scratch
