/*
 * Works out, for each output frame, which source position it reads and at what gain. The classic
 * path walks the pattern's segments and eases along strokes, while the professional path builds a
 * trajectory and follows it at its natural speed. Both share framesOf, passFade and readFrame, and
 * low-pass the finished buffer last. renderTrajectory draws a single pass, so stretching and
 * repeating a professional pass happen afterwards on the rendered audio.
 */
#include "engine/scratch/rendering/scratch_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/scratch/rendering/buffer_fitting.h"
#include "engine/scratch/patterns/letter_pattern.h"
#include "engine/scratch/patterns/pattern_builder.h"
#include "engine/scratch/rendering/render_limits.h"
#include "engine/scratch/motion/scratch_timing.h"
#include "engine/scratch/motion/trajectory_profile.h"

namespace tessaro::audio_engine::scratch {
namespace {

// What the classic and the trajectory renders share.
struct Frames {
  std::int64_t output = 0;  // N
  std::int64_t pass = 0;    // P
  std::int64_t start = 0;   // S
  double fade = 0.0;        // h, in frames
  double gain = 1.0;
  int kernel = 0;
};

// Both lengths go through boundedFrames, so an oversized output or pass throws before a buffer is
// allocated for it.
Frames framesOf(const ScratchOptions& options, double passSeconds) {
  const double rate = options.sampleRate;
  const double outputSeconds = options.duration ? *options.duration : jsmath::max(passSeconds, 0.5);
  Frames f;
  f.output = boundedFrames(std::ceil(outputSeconds * rate), rate);
  f.pass = boundedFrames(std::ceil(passSeconds * rate), rate);
  if (options.placement && *options.placement == 1) {
    // At 44100, a half-second pass in two seconds of output starts at floor(1.5 * 44100) = 66150.
    // A pass longer than the output gets a negative start, and the render loops then drop its
    // beginning.
    f.start = core::checkedCast<std::int64_t>(std::floor((outputSeconds - passSeconds) * rate)).value_or(0);
  }
  f.fade = options.fade ? jsmath::max(0, *options.fade * rate / 1000) : 0.0;
  f.gain = options.gain.value_or(1.0);
  f.kernel = options.kernel.value_or(0);
  return f;
}

// The sine-squared fades at both ends of a pass of `pass` frames, at pass frame w.
double passFade(double gain, double w, std::int64_t pass, double fade) {
  if (!(gain > 0) || !(fade > 0)) return gain;
  const double quarter = std::numbers::pi / 2 / fade;
  // With a fade of 100 frames, frame 0 is silent and frame 50 gets sin(pi / 4) squared, half the
  // gain. In a pass shorter than two fades the ramps overlap and multiply.
  if (w < fade) {
    const double s = core::jsmath::sin(jsmath::max(0, w) * quarter);
    gain *= s * s;
  }
  const double fromEnd = static_cast<double>(pass) - w - 1;
  if (fromEnd < fade) {
    const double s = core::jsmath::sin(jsmath::max(0, fromEnd) * quarter);
    gain *= s * s;
  }
  return gain;
}

void readFrame(const SourceView& source, double position, int kernel, double speed, double gain, StereoBuffer& out,
               std::int64_t o) {
  double left, right;
  if (kernel == 2) {
    source.sincPair(position, speed, left, right);
  } else {
    left = source.sampleAt(0, position, kernel, speed);
    right = source.sampleAt(1, position, kernel, speed);
  }
  out.left[static_cast<std::size_t>(o)] = static_cast<float>(left * gain);
  out.right[static_cast<std::size_t>(o)] = static_cast<float>(right * gain);
}

StereoBuffer renderClassic(const SourceView& source, const Pattern& pattern, const ScratchOptions& options) {
  const double rate = options.sampleRate;
  const double length = patternBeats(pattern, options.beatLength) * 60 / patternTempo(options.profile, options.tempo);
  const Frames f = framesOf(options, length);
  const double easing = options.easing.value_or(1.0);
  const double unitFrames = options.msPerUnit / 1000 * rate;
  StereoBuffer out(f.output);
  const auto pass = static_cast<double>(f.pass);

  // Draws one pass whose first frame lands on output frame u. The base is added to the source
  // positions, so a repeat at u reads u source frames further on.
  const auto renderPass = [&](std::int64_t u, double base) {
    for (const PatternSegment& segment : pattern.segments) {
      // Segment times are fractions of the pass. Both ends round down, so segments that share a
      // boundary time neither overlap nor leave a gap.
      const auto w0 = static_cast<std::int64_t>(std::floor(pass * segment.startTime));
      const auto w1 = static_cast<std::int64_t>(std::floor(pass * segment.endTime));
      const Stroke* stroke = segment.run || segment.reverse ? nullptr : strokeOf(pattern, segment.index);
      std::int64_t k0 = 0, k1 = 0;
      if (stroke != nullptr) {
        k0 = static_cast<std::int64_t>(std::floor(pass * stroke->startTime));
        k1 = static_cast<std::int64_t>(std::floor(pass * stroke->endTime));
      }
      for (std::int64_t w = w0; w < w1; ++w) {
        const std::int64_t o = u + w;
        if (o >= f.output) break;
        if (o < 0) continue;
        const auto inSegment = static_cast<double>(w - w0);
        double position;
        if (segment.run) {
          position = segment.startPos * unitFrames + inSegment + base;
        } else if (segment.reverse) {
          position = segment.startPos * unitFrames - inSegment + base;
        } else if (stroke == nullptr || k1 - k0 <= 1) {
          // A stroke of at most one frame has nothing to ease over, and the divisor k1 - k0 - 1
          // below would not be positive.
          position = segment.startPos * unitFrames + base;
        } else {
          // Progress runs from 0 on the stroke's first frame to 1 on its last, whatever part of
          // the stroke this segment covers. At x = 0.25, full easing gives y = 0.146 and an easing
          // of 0.5 gives 0.198.
          const double x = static_cast<double>(w - k0) / static_cast<double>(k1 - k0 - 1);
          const double y = x + easing * ((1 - core::jsmath::cos(std::numbers::pi * x)) / 2 - x);
          const double a0 = stroke->startPos * unitFrames, a1 = stroke->endPos * unitFrames;
          position = a0 + (a1 - a0) * y + base;
        }
        const double gain = passFade(segment.open ? f.gain : 0.0, static_cast<double>(w), f.pass, f.fade);
        // The speed is fixed at 1, so kernel 3 has nothing to average and reads linearly.
        readFrame(source, position, f.kernel, 1.0, gain, out, o);
      }
    }
  };
  // An unset holdPosition repeats the pass here, whereas renderProfessional takes it as true. The
  // check on f.pass matters because a step of zero would never reach the end.
  if (options.holdPosition && *options.holdPosition) {
    renderPass(f.start, 0.0);
  } else if (f.pass > 0) {
    for (std::int64_t u = 0; u < f.output; u += f.pass) renderPass(u, static_cast<double>(u));
  }
  lowPass(out, rate, options.lowPassHz);
  return out;
}

StereoBuffer renderProfessional(const SourceView& source, const Pattern& pattern, const ScratchOptions& options) {
  const double rate = options.sampleRate;
  const double natural = naturalDuration(pattern);
  const Trajectory letters = buildLetterPattern(pattern, natural);
  const TrajectoryProfile& profile = trajectoryProfile();
  ScratchOptions q = options;
  q.msPerUnit = profile.letterStep;
  q.tempo = 120;
  // Cancels the 60 / tempo in renderTrajectory: a natural length of 0.4 s becomes 0.8 beats, which
  // at 120 is 0.4 s again.
  q.beatLength = natural * 120 / 60;
  q.placement = options.placement.value_or(1);
  q.holdPosition = options.holdPosition.value_or(true);
  q.startOffset = profile.renderDefaults.startOffset;
  q.fade = profile.renderDefaults.fade;
  q.gain = profile.renderDefaults.gain;
  q.kernel = options.smoothing ? 3 : *profile.renderDefaults.kernel;
  q.lowPassHz = profile.renderDefaults.lowPassHz;

  if (!isNaturalLength(options.beatLength)) {
    const double musical = patternBeats(pattern, options.beatLength) * 60 / foldTempo(options.tempo);
    if (std::isfinite(musical) && musical > 0 && std::fabs(musical - natural) >= 1 / rate) {
      // The intermediate buffer holds just the natural pass from frame 0, since padding would be
      // stretched with it. The final fit uses q, which still has the caller's duration.
      ScratchOptions once = q;
      once.duration = natural;
      once.placement = 0;
      const StereoBuffer rendered = renderTrajectory(source, letters, once);
      const std::int64_t target = boundedFrames(std::ceil(musical * rate), rate);
      return fitToLength(stretchToLength(rendered, static_cast<double>(target)), musical, q);
    }
  }
  if (options.holdPosition && !*options.holdPosition) {
    ScratchOptions once = q;
    once.duration = natural;
    once.placement = 0;
    once.holdPosition = true;
    return fitToLength(renderTrajectory(source, letters, once), natural, q);
  }
  return renderTrajectory(source, letters, q);
}

}  // namespace

StereoBuffer renderTrajectory(const SourceView& source, const Trajectory& trajectory, const ScratchOptions& options) {
  const double rate = options.sampleRate;
  const double length = options.beatLength.value_or(1.0) * 60 / options.tempo;
  const Frames f = framesOf(options, length);
  const std::vector<double> curvatures = splineCurvatures(trajectory);
  double lowest = 0;
  if (!trajectory.points.empty()) {
    lowest = trajectory.points.front().second;
    for (const auto& point : trajectory.points) lowest = std::min(lowest, point.second);
  }
  // Moves the whole curve so that its lowest point reads at startOffset: a low of 2 ms and an
  // offset of 10 ms shift it by 8 ms.
  const double shift = options.startOffset ? *options.startOffset - lowest : 0.0;
  StereoBuffer out(f.output);
  // The three look-ups of a frame lie within two frames of one another and move on frame by frame.
  std::size_t near = 0;
  for (std::int64_t i = 0; i < f.pass; ++i) {
    const std::int64_t o = i + f.start;
    if (o >= f.output) break;
    if (o < 0) continue;
    const double t = static_cast<double>(i) / rate;
    // Speed is in source frames per output frame, measured from one frame before to one after and
    // clamped to the pass. Moving 3 source frames over 2 output frames gives 1.5; the divisor
    // stays at least 1 where clamping shortens the span.
    const double t0 = jsmath::max(0, t - 1 / rate);
    const double t1 = jsmath::min(t + 1 / rate, length);
    const double before = trajectory.positionAt(t0, curvatures, near);
    const double position = (trajectory.positionAt(t, curvatures, near) + shift) * rate / 1000;
    const double speed = std::fabs(trajectory.positionAt(t1, curvatures, near) - before) * rate / 1000 /
                         jsmath::max(1, (t1 - t0) * rate);
    // For a positive speedCurve, loudness rises from speedFloor at rest to 1 at speedFull. With a
    // floor of 0.2, a full speed of 2 and a curve of 1, speed 1 gives 0.6.
    const double loudness =
        trajectory.speedFloor + (1 - trajectory.speedFloor) *
                                    core::jsmath::pow(jsmath::min(1, jsmath::max(0, speed / trajectory.speedFull)),
                                                      trajectory.speedCurve);
    const double gain = passFade(loudness * f.gain * trajectory.envelopeAt(t) * trajectory.muteAt(t),
                                 static_cast<double>(i), f.pass, f.fade);
    readFrame(source, position, f.kernel, speed, gain, out, o);
  }
  lowPass(out, rate, options.lowPassHz);
  return out;
}

StereoBuffer renderScratch(const SourceView& source, const Pattern& pattern, const ScratchOptions& options) {
  return isProfessional(options.profile) ? renderProfessional(source, pattern, options)
                                         : renderClassic(source, pattern, options);
}

}  // namespace tessaro::audio_engine::scratch
