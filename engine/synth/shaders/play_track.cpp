// "playTrack": reads a note's source from the stream cache over the block's source-time window,
// resamples it to the block's frames and applies the note's gain with attack and release
// envelopes.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/synth/channels/control_handler.h"
#include "engine/synth/engine.h"
#include "engine/synth/shaders/play_tracker.h"
#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {
namespace {

// A scratch frame; 0 outside the scratch (a window that reaches past what was read).
inline float frameAt(const float* plane, std::int64_t size, std::int64_t index) {
  return index >= 0 && index < size ? plane[index] : 0.0f;
}

double raisedCosine(double angle) { return 0.5 - 0.5 * core::jsmath::cos(angle); }

// How far below a half a nearest read still counts as on it. A source on whole frames puts every
// read on a half, and the last bits of each block's source time (engine time less the note's start
// plus its offset) would otherwise round some blocks down a frame and others up. A thousandth of a
// frame is far below anything audible and far above those last bits.
constexpr double kHalfTolerance = 1e-3;

// Whether every frame of the block reads inside the scratch at the nearest frame: a forward read
// of finite positions whose first and last nearest frames lie in the scratch.
bool nearestInside(bool nearest, std::int32_t n, double startPosition, double positionStep, std::int64_t scratchSize) {
  if (!nearest || !(positionStep >= 0.0) || !std::isfinite(startPosition) || !std::isfinite(positionStep)) return false;
  const double first = std::floor(startPosition + 0.5 + kHalfTolerance);
  const double last = std::floor(startPosition + positionStep * (n - 1) + 0.5 + kHalfTolerance);
  return first >= 0.0 && last < static_cast<double>(scratchSize) && last < 2147483647.0;
}

// Whether every frame of the block reads the nearest frame at one gain without an envelope: no
// gain ramp (and a gain that adding the zero step leaves as it is, so not a zero, whose sign the
// sum may change), the attack over and the release not begun throughout, and a forward read that
// stays inside the scratch. `since` grows by dt a frame, summed, so the release test allows for the
// rounding of n + 1 sums.
bool steadyBlock(bool nearest, double gain, double gainStep, double sinceStart, double dt, std::int32_t n,
                 double attackSeconds, double duration, double startPosition, double positionStep,
                 std::int64_t scratchSize) {
  if (!nearest || gainStep != 0.0 || gain == 0.0 || !std::isfinite(gain)) return false;
  if (!(sinceStart >= 0.0) || !(dt > 0.0) || !std::isfinite(dt)) return false;
  if (attackSeconds > sinceStart) return false;
  const double lastSince = (sinceStart + (n + 1) * dt) * (1 + 1e-12);
  if (!std::isnan(duration) && duration != std::numeric_limits<double>::infinity() && !(lastSince < duration)) {
    return false;
  }
  return nearestInside(nearest, n, startPosition, positionStep, scratchSize);
}

// The part [lower, upper) of the block's window [0, span) that its sounding frames can read: frames
// before the note's start write 0 without reading, and frames past its release weigh what they
// read by 0. So where a note ends and the next note of the same track starts within the same
// blocks, each reads only its own frames, and a source read from its file is read once. Each end
// is widened by a frame of `since` and three of position for the rounding of the frame loop's sums
// and the interpolation's next frame; anything not finite keeps the whole window.
std::pair<std::int64_t, std::int64_t> soundingWindow(double sinceStart, double dt, std::int32_t n,
                                                     double releaseSeconds, double duration,
                                                     double startPosition, double positionStep,
                                                     std::int64_t span) {
  const std::pair<std::int64_t, std::int64_t> whole{0, span};
  if (!std::isfinite(sinceStart) || !(dt > 0.0) || !std::isfinite(dt) || !std::isfinite(startPosition) ||
      !std::isfinite(positionStep) || n <= 0) {
    return whole;
  }
  double firstFrame = 0.0, endFrame = n;
  if (sinceStart < 0.0) firstFrame = std::max(0.0, std::floor(-sinceStart / dt) - 1.0);
  if (std::isfinite(duration) && std::isfinite(releaseSeconds) && releaseSeconds >= 0.0) {
    endFrame = std::min(endFrame, std::ceil((duration + releaseSeconds - sinceStart) / dt) + 2.0);
  }
  if (!(firstFrame < endFrame)) return {0, 0};
  const double atFirst = startPosition + positionStep * firstFrame;
  const double atLast = startPosition + positionStep * (endFrame - 1.0);
  const double lower = std::floor(std::min(atFirst, atLast)) - 1.0;
  const double upper = std::floor(std::max(atFirst, atLast)) + 3.0;
  const auto clamp = [span](double frame) {
    return static_cast<std::int64_t>(std::min(std::max(frame, 0.0), static_cast<double>(span)));
  };
  return {clamp(lower), clamp(upper)};
}

// Frames [k, n) of a block that reads inside the scratch at the nearest frame, two at a time: the
// loop's own operations on each frame, in doubles, and the nearest index by truncation, which is
// the floor of the non-negative sums. Each frame's gain is its envelope, or `gain` without them.
void playNearest(float* out, const float* scratchLeft, const float* scratchRight, std::int32_t k, std::int32_t n,
                 double startPosition, double positionStep, const double* envelopes, double gain) {
  const __m128d start = _mm_set1_pd(startPosition), step = _mm_set1_pd(positionStep);
  const __m128d half = _mm_set1_pd(0.5), tolerance = _mm_set1_pd(kHalfTolerance), steady = _mm_set1_pd(gain);
  for (; k + 2 <= n; k += 2) {
    const __m128d frames = _mm_set_pd(k + 1, k);
    const __m128d position = _mm_add_pd(start, _mm_mul_pd(step, frames));
    const __m128i index = _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(position, half), tolerance));
    const int first = _mm_cvtsi128_si32(index), second = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 1));
    const __m128d envelope = envelopes != nullptr ? _mm_loadu_pd(envelopes + k) : steady;
    const __m128d left = _mm_mul_pd(_mm_set_pd(scratchLeft[second], scratchLeft[first]), envelope);
    const __m128d right = _mm_mul_pd(_mm_set_pd(scratchRight[second], scratchRight[first]), envelope);
    // (left k, right k) and (left k + 1, right k + 1) as floats 0 and 1 of their items.
    const __m128 pairs = _mm_cvtpd_ps(_mm_unpacklo_pd(left, right));
    const __m128 nextPairs = _mm_cvtpd_ps(_mm_unpackhi_pd(left, right));
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 4 * static_cast<std::int64_t>(k)), pairs);
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 4 * static_cast<std::int64_t>(k + 1)), nextPairs);
  }
  for (; k < n; ++k) {
    const double position = startPosition + positionStep * k;
    const auto i = static_cast<std::int64_t>(std::floor(position + 0.5 + kHalfTolerance));
    const double envelope = envelopes != nullptr ? envelopes[k] : gain;
    out[4 * k] = static_cast<float>(scratchLeft[i] * envelope);
    out[4 * k + 1] = static_cast<float>(scratchRight[i] * envelope);
  }
}

}  // namespace

void shaderPlayTrack(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader,
                     SynthNote& note, double sinceStart, double from, double to) {
  if (!shader.state) {
    auto made = std::make_unique<PlayTracker>(input, output, &engine);
    // Room for blocks read up to four times faster than real time from the start.
    const auto frames = static_cast<std::size_t>(std::max(4096, 4 * engine.options.blockSize + 1024));
    made->scratchLeft.resize(frames);
    made->scratchRight.resize(frames);
    made->envelopes.resize(static_cast<std::size_t>(std::max(engine.options.blockSize, 0)));
    shader.state = std::move(made);
  }
  auto& tracker = static_cast<PlayTracker&>(*shader.state);
  float* out = engine.slotPointer(*output);
  if (out == nullptr) return;
  const std::int32_t n = engine.options.blockSize;
  if (note.pastEnd()) {
    for (std::int32_t k = 0; k < n; ++k) out[4 * k] = out[4 * k + 1] = 0.0f;
    return;
  }
  const ControlHandler* controls = shader.controlsFor(note);
  const double t = engine.time, d = engine.blockDuration;
  auto control = [&](double at, std::uint32_t number) {
    return controls != nullptr ? controls->valueAt(at, number, NAN) : NAN;
  };
  const double attack = control(t, 73);
  const double release = control(t, 72);
  double gainStart = note.gain, gainEnd = note.gain;
  if (note.gainControl >= 7) {
    const double start = control(t, note.gainControl), end = control(t + d, note.gainControl);
    gainStart = (std::isnan(start) ? 0.0 : std::max(start, 0.0)) * note.gain;
    gainEnd = (std::isnan(end) ? 0.0 : std::max(end, 0.0)) * note.gain;
  }
  if (engine.streamCache == nullptr) {
    throw std::runtime_error("synth-engine-native: shdr_playTrack requires a stream cache (setStreamCache)");
  }
  IStreamCache& cache = *engine.streamCache;
  const double rate = cache.sampleRate(note.source);
  // The window is read from its lower end whatever the direction, two frames past its upper end,
  // so that a backward block finds its first frames (at `from`) and its last ones too.
  const double lower = std::min(from, to), upper = std::max(from, to);
  const std::int32_t first = jsmath::toInt32(std::floor(rate * lower));
  const std::int32_t last = jsmath::toInt32(std::ceil(rate * upper + 2));
  const std::int64_t span = std::abs(static_cast<std::int64_t>(last) - first);
  const std::int64_t begin = std::min(first, last);

  std::vector<float>& scratchLeftFrames = tracker.scratchLeft;
  std::vector<float>& scratchRightFrames = tracker.scratchRight;
  if (static_cast<std::int64_t>(scratchLeftFrames.size()) < span) {
    scratchLeftFrames.resize(static_cast<std::size_t>(span + 1024));
    scratchRightFrames.resize(static_cast<std::size_t>(span + 1024));
  }
  // What the block can read lies in [0, span]; the rest of the scratch is never read.
  const auto cleared = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(span + 2, scratchLeftFrames.size()));
  std::fill_n(scratchLeftFrames.begin(), cleared, 0.0f);
  std::fill_n(scratchRightFrames.begin(), cleared, 0.0f);

  if (span <= 5) {
    // The source stands still: fade the previous block's last frame out over this block.
    for (std::int32_t k = 0; k < n; ++k) {
      const double fade = 1.0 - static_cast<double>(k) / n;
      out[4 * k] = static_cast<float>(fade * tracker.lastLeft);
      out[4 * k + 1] = static_cast<float>(fade * tracker.lastRight);
    }
    tracker.lastLeft = tracker.lastRight = 0.0f;
    return;
  }

  const double attackSeconds = attack / 1000, releaseSeconds = release / 1000;
  const double gainStep = (gainEnd - gainStart) / n;
  const double step = (to - from) / n;
  const double dt = 1.0 / engine.sampleRateWhole;
  if (sinceStart < releaseSeconds + note.duration) {
    const auto [lower, upper] = soundingWindow(sinceStart, dt, n, releaseSeconds, note.duration,
                                               rate * from + 0.5 - static_cast<double>(begin), rate * step, span);
    if (lower < upper) {
      StereoSpan target{scratchLeftFrames.data() + lower, scratchRightFrames.data() + lower,
                        scratchLeftFrames.size() - static_cast<std::size_t>(lower)};
      cache.read(target, note.source, note.sourceChannel, begin + lower, upper - lower);
    }
  }
  const bool nearest = std::fabs(d * engine.options.sampleRate - d / step) < 0.5;
  const float* scratchLeft = scratchLeftFrames.data();
  const float* scratchRight = scratchRightFrames.data();
  const auto scratchSize = static_cast<std::int64_t>(scratchLeftFrames.size());
  const double duration = note.duration;
  // Each frame's position comes from the block's start, not from a sum of steps, so that it carries
  // no error built up over the block.
  const double startPosition = rate * from + 0.5 - static_cast<double>(begin);
  const double positionStep = rate * step;
  if (steadyBlock(nearest, gainStart, gainStep, sinceStart, dt, n, attackSeconds, duration, startPosition,
                  positionStep, scratchSize)) {
    playNearest(out, scratchLeft, scratchRight, 0, n, startPosition, positionStep, nullptr, gainStart);
    tracker.lastLeft = out[4 * static_cast<std::int64_t>(n - 1)];
    tracker.lastRight = out[4 * static_cast<std::int64_t>(n - 1) + 1];
    return;
  }
  auto envelopeAt = [&](double gain, double since) {
    double envelope = gain;
    if (attackSeconds > since) {
      envelope = raisedCosine(std::min(std::max(since * std::numbers::pi / attackSeconds, 0.0), std::numbers::pi)) * gain;
    }
    if (since - duration > 0) {
      envelope *= raisedCosine(
          std::numbers::pi - std::min(std::max((since - duration) * std::numbers::pi / releaseSeconds, 0.0),
                                      std::numbers::pi));
    }
    return envelope;
  };
  double gain = gainStart, since = sinceStart;
  if (std::isfinite(sinceStart) && dt > 0.0 && std::isfinite(dt) &&
      nearestInside(nearest, n, startPosition, positionStep, scratchSize)) {
    // The envelopes in the loop's order of sums; then the reads of the sounding frames (`since`
    // only grows, so the frames before the note's start come first) as in a steady block.
    std::vector<double>& envelopes = tracker.envelopes;
    if (envelopes.size() < static_cast<std::size_t>(n)) envelopes.resize(static_cast<std::size_t>(n));
    std::int32_t sounding = 0;
    for (std::int32_t k = 0; k < n; ++k) {
      if (since < 0) {
        out[4 * k] = out[4 * k + 1] = 0.0f;
        sounding = k + 1;
      } else {
        envelopes[static_cast<std::size_t>(k)] = envelopeAt(gain, since);
      }
      gain += gainStep;
      since += dt;
    }
    playNearest(out, scratchLeft, scratchRight, sounding, n, startPosition, positionStep, envelopes.data(), 0.0);
    tracker.lastLeft = out[4 * static_cast<std::int64_t>(n - 1)];
    tracker.lastRight = out[4 * static_cast<std::int64_t>(n - 1) + 1];
    return;
  }
  float left = 0.0f, right = 0.0f;
  for (std::int32_t k = 0; k < n; ++k) {
    if (since < 0) {
      left = right = 0.0f;
    } else {
      const double envelope = envelopeAt(gain, since);
      const double position = startPosition + positionStep * k;
      if (nearest) {
        const double rounded = std::floor(position + 0.5 + kHalfTolerance);
        const std::int64_t i = std::isfinite(rounded) ? static_cast<std::int64_t>(rounded) : -1;
        left = static_cast<float>(frameAt(scratchLeft, scratchSize, i) * envelope);
        right = static_cast<float>(frameAt(scratchRight, scratchSize, i) * envelope);
      } else {
        const std::int64_t i = jsmath::toInt32(position);
        const double f = std::isfinite(position) ? std::fmod(position, 1.0) : 0.0;
        left = static_cast<float>(
            (frameAt(scratchLeft, scratchSize, i) * (1 - f) + frameAt(scratchLeft, scratchSize, i + 1) * f) * envelope);
        right = static_cast<float>(
            (frameAt(scratchRight, scratchSize, i) * (1 - f) + frameAt(scratchRight, scratchSize, i + 1) * f) *
            envelope);
      }
    }
    out[4 * k] = left;
    out[4 * k + 1] = right;
    gain += gainStep;
    since += dt;
  }
  tracker.lastLeft = left;
  tracker.lastRight = right;
}

}  // namespace tessaro::audio_engine::synth
