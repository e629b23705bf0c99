/*
 * Holds a signal under a ceiling by delaying it while the gain for coming peaks is worked out.
 * prepare sizes the buffers for the longest settings and ends in reset, which fixes the delay and
 * oversampler in use; process resets again when those settings change, then passes the samples
 * through processPiece to processSubBlock in runs of at most 64. There they go through drive, the
 * optional soft clipper, detection, a held minimum with release, smoothing and a last hard clip.
 * Scratch arrays carry the ceiling, output and clipper values from the first stage to the later
 * ones.
 */
#include "effects/modules/dynamics/limiter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 2> kOnOff = {"off", "on"};

constexpr std::array<ParamSpec, 9> kParams = {{
    {"drive_db", "Drive", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"ceiling_db", "Ceiling", "dBFS", ParamKind::Decibels, -24.0f, 0.0f, -0.3f, 0, {}},
    {"trim_db", "Output", "dB", ParamKind::Decibels, -24.0f, 12.0f, 0.0f, 1, {}},
    {"release_ms", "Release", "ms", ParamKind::Time, 1.0f, 1000.0f, 50.0f, 0, {}},
    {"hold_ms", "Hold", "ms", ParamKind::Linear, 0.0f, 50.0f, 2.0f, 0, {}},
    {"lookahead_ms", "Lookahead", "ms", ParamKind::Linear, 0.0f, 5.0f, 1.0f, 0, {}},
    {"true_peak", "True peak", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kOnOff},
    {"soft_clip", "Soft clip", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kOnOff},
    {"soft_clip_knee_db", "Softness", "dB", ParamKind::Decibels, 0.0f, 12.0f, 3.0f, 0, {}},
}};

// Modified Bessel function of the first kind, order 0.
double besselI0(double x) {
  double sum = 0.0;
  double term = 1.0;
  for (int m = 0; m < 30; ++m) {
    if (m > 0) term *= (x / 2.0) / double(m);
    sum += term * term;
  }
  return sum;
}

float decibelsToGain(float db) { return std::pow(10.0f, db / 20.0f); }

// Unchanged up to t, bending with slope 1 at t and 0 at t + 2(c - t), where it meets the ceiling c.
float softClip(float x, float t, float c) {
  const float a = std::fabs(x);
  if (a <= t) return x;
  const float d = c - t;
  const float width = 2.0f * d;
  float magnitude;
  // A softness of 0 puts t on c, so width is 0 and the division below must not run. With t = 0.5
  // and c = 1, an input of 1.0 gives u = 0.5 and 0.5 + 0.5 * 0.5 * 1.5 = 0.875; from 1.5 on the
  // result is 1.
  if (width <= 1e-9f || a >= t + width) {
    magnitude = c;
  } else {
    const float u = (a - t) / width;
    magnitude = t + d * u * (2.0f - u);
  }
  return std::copysign(magnitude, x);
}

}  // namespace

float Limiter::MovingAverage::push(float x) {
  const float oldest = buffer[std::size_t(index)];
  buffer[std::size_t(index)] = x;
  index = index + 1 == length ? 0 : index + 1;
  nonZero += int(x != 0.0f) - int(oldest != 0.0f);
  sum += double(x) - double(oldest);
  // Adding and subtracting leaves rounding remainders in sum. Once the whole window is zero it is
  // set to exactly 0, so a limiter at rest has a gain of exactly 1.
  if (nonZero == 0) sum = 0.0;
  return float(sum / double(length));
}

void Limiter::MovingAverage::clear(int newLength) {
  length = std::clamp(newLength, 1, std::max(1, int(buffer.size())));
  std::fill(buffer.begin(), buffer.end(), 0.0f);
  index = 0;
  nonZero = 0;
  sum = 0.0;
}

Limiter::Limiter() {
  average1_.buffer.assign(1, 0.0f);
  average2_.buffer.assign(1, 0.0f);
  gainWindow_.prepare(4);
  loadDefaults();
}

Limiter::~Limiter() = default;

std::span<const ParamSpec> Limiter::params() const { return kParams; }

int Limiter::variantClass() const {
  return paramValue(kTruePeak) >= 0.5f || paramValue(kSoftClip) >= 0.5f ? 1 : 0;
}

int Limiter::lookaheadSamplesFor(float ms) const {
  // The negated test sends NaN to 0 as well. Values from 0.125 up to 0.25 ms are raised to 0.25
  // ms: at 48 kHz, 0.1 ms gives 0 samples, 0.2 ms gives 12 and 1 ms gives 48.
  if (!(ms >= 0.125f)) return 0;
  return std::max(1, roundHalfAway(double(std::clamp(ms, 0.25f, 5.0f)) * 0.001 * sampleRate_));
}

float Limiter::releaseCoeffFor(double ms) const {
  // The distance to the target shrinks to 1/e in ms: 50 ms at 48 kHz is 2400 samples, a factor of
  // about 0.99958. The floor prevents a division by zero.
  return float(std::exp(-1.0 / (std::max(0.001, ms) * 0.001 * sampleRate_)));
}

void Limiter::prepare(double sampleRate, int) {
  sampleRate = usableSampleRate(sampleRate);
  sampleRate_ = sampleRate;
  const int maxLookahead = lookaheadSamplesFor(5.0f);
  // Capacities cover the longest settings, so reset can change lengths without resizing. At 48 kHz
  // the look-ahead reaches 240 samples: the lines are read at most 240 + 8 back, and the gain
  // window spans at most 2400 + 241.
  for (DelayLine& line : lines_) line.prepare(maxLookahead + 9);
  gainWindow_.prepare(std::size_t(std::max(0, roundHalfAway(0.05 * sampleRate) + maxLookahead + 4)));
  for (MovingAverage* average : {&average1_, &average2_}) average->buffer.assign(std::size_t(std::max(maxLookahead + 2, 1)), 0.0f);

  using Filter = juce::dsp::Oversampling<float>;
  oversampler2_ = std::make_unique<Filter>(2, 1, Filter::filterHalfBandPolyphaseIIR, true, true);
  oversampler4_ = std::make_unique<Filter>(2, 2, Filter::filterHalfBandPolyphaseIIR, true, true);
  oversampler2_->initProcessing(kSubBlock);
  oversampler4_->initProcessing(kSubBlock);
  // The old pointer refers to an oversampler that was just replaced; reset below picks again.
  activeOversampler_ = nullptr;

  for (int p = 1; p <= 3; ++p) {
    const double f = double(p) / 4.0;
    double raw[16];
    double total = 0.0;
    for (int k = 0; k < 16; ++k) {
      // Taps of a windowed sinc that reads the signal p/4 of a sample after tap 7. f is never a
      // whole number, so t is never 0 and the sinc needs no special case.
      const double t = f - double(k - 7);
      const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      const double u = t / 8.5;
      const double window = u * u < 1.0 ? besselI0(5.0 * std::sqrt(1.0 - u * u)) / besselI0(5.0) : 0.0;
      raw[k] = sinc * window;
      total += raw[k];
    }
    for (int k = 0; k < 16; ++k) interpolation_[p - 1][k] = float(raw[k] / total);
  }
  interpolationFactor_ = sampleRate >= 176400.0 ? 1 : (sampleRate >= 88200.0 ? 2 : 4);

  for (OnePoleSmoother* s : {&driveDb_, &ceilingDb_, &outputDb_, &softnessDb_}) s->prepare(sampleRate, 20.0, 1e-5f);
  release_.prepare(sampleRate, 20.0, 1e-4f);
  softClipMix_.prepare(sampleRate, 10.0);
  onePoleCoeff_ = releaseCoeffFor(0.1);
  reset();
}

void Limiter::reset() {
  lookahead_ = lookaheadSamplesFor(paramValue(kLookahead));
  truePeakOn_ = lookahead_ > 0 && paramValue(kTruePeak) > 0.5f;
  truePeakDelay_ = truePeakOn_ ? 8 : 0;
  totalDelay_ = lookahead_ + truePeakDelay_;
  activeOversampler_ = nullptr;
  // Drive chooses between 2x and 4x only here, so later drive moves keep the oversampler, and with
  // it the latency, until the next reset.
  if (paramValue(kSoftClip) > 0.5f && oversampler2_ && oversampler4_)
    activeOversampler_ = paramValue(kDrive) > 6.0f ? oversampler4_.get() : oversampler2_.get();
  const int oversamplerLatency = activeOversampler_ ? roundHalfAway(activeOversampler_->getLatencyInSamples()) : 0;
  latency_.store(oversamplerLatency + totalDelay_, std::memory_order_relaxed);

  if (oversampler2_) oversampler2_->reset();
  if (oversampler4_) oversampler4_->reset();
  for (DelayLine& line : lines_) line.clear();
  for (auto& history : truePeakHistory_) std::fill(std::begin(history), std::end(history), 0.0f);
  truePeakPosition_ = 0;
  previousPeak_ = 0.0f;
  gainWindow_.clear();
  envelopeDb_ = 0.0f;
  // The lengths add up to lookahead_ + 2, so the two averages in series span lookahead_ + 1
  // samples: 48 gives 25 and 25, 49 gives 26 and 25, 0 gives 1 and 1.
  const int length1 = (lookahead_ + 3) / 2;
  average1_.clear(length1);
  average2_.clear(lookahead_ - length1 + 2);
  onePole1_ = onePole2_ = 0.0f;
  lastClipped_[0] = lastClipped_[1] = 0.0f;
  clipped_[0] = clipped_[1] = false;

  driveDb_.snap(paramValue(kDrive));
  ceilingDb_.snap(paramValue(kCeiling));
  outputDb_.snap(paramValue(kTrim));
  softnessDb_.snap(paramValue(kSoftClipKnee));
  release_.snap(paramValue(kRelease));
  releaseCoeff_ = releaseCoeffFor(release_.linearValue);
  softClipMix_.snap(paramValue(kSoftClip) > 0.5f ? 1.0f : 0.0f);
  holdMs_ = paramValue(kHold);
  holdSamples_ = roundHalfAway(double(holdMs_) * 0.001 * sampleRate_);

  // Each cached dB value must match the gain beside it, because processSubBlock recomputes a gain
  // only when its dB value differs.
  lastDriveDb_ = driveDb_.value;
  driveGain_ = decibelsToGain(lastDriveDb_);
  lastOutputDb_ = outputDb_.value;
  outputGain_ = decibelsToGain(lastOutputDb_);
  lastFinalDb_ = outputDb_.value + ceilingDb_.value;
  finalLevel_ = decibelsToGain(lastFinalDb_);
}

// The look-ahead and the true-peak delay are the latency, and a soft clipper switched on needs its
// oversampler: such changes take effect at the next call, with a reset, so the reported latency is
// always the one in use.
bool Limiter::latencySettingsChanged() const {
  const int lookahead = lookaheadSamplesFor(paramValue(kLookahead));
  const bool truePeak = lookahead > 0 && paramValue(kTruePeak) > 0.5f;
  // Switching the clipper off is no change here: its oversampler stays in the path, keeping the
  // latency, while the mix ramps to 0.
  const bool softClipWanted = paramValue(kSoftClip) > 0.5f && oversampler2_ != nullptr;
  return lookahead != lookahead_ || truePeak != truePeakOn_ || (softClipWanted && activeOversampler_ == nullptr);
}

void Limiter::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  if (numChannels < 1 || numSamples < 1) return;
  if (latencySettingsChanged()) reset();
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) { processPiece(stretch, count, length); }, [&] { reset(); });
}

void Limiter::processPiece(float* const* channels, int numChannels, int numSamples) {
  driveDb_.setTarget(paramValue(kDrive));
  ceilingDb_.setTarget(paramValue(kCeiling));
  outputDb_.setTarget(paramValue(kTrim));
  softnessDb_.setTarget(paramValue(kSoftClipKnee));
  release_.setTarget(paramValue(kRelease));
  softClipMix_.setTarget(paramValue(kSoftClip) > 0.5f ? 1.0f : 0.0f);
  if (paramValue(kHold) != holdMs_) {
    holdMs_ = paramValue(kHold);
    holdSamples_ = roundHalfAway(double(holdMs_) * 0.001 * sampleRate_);
  }
  for (int offset = 0; offset < numSamples; offset += kSubBlock)
    processSubBlock(channels, numChannels, offset, std::min(kSubBlock, numSamples - offset));
}

// Returns one peak for all channels, the largest, so that they share one gain and the stereo
// balance holds. With true peak on, the result belongs to the sample pushed 8 calls earlier, which
// truePeakDelay_ makes up for.
float Limiter::detect(const float* samples, int numChannels) {
  if (!truePeakOn_) {
    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c) peak = std::max(peak, std::fabs(samples[c]));
    return peak;
  }
  truePeakPosition_ = (truePeakPosition_ + 1) & 15;
  const int position = truePeakPosition_;
  float now = 0.0f;
  for (int c = 0; c < numChannels; ++c) {
    float* history = truePeakHistory_[c];
    history[position] = samples[c];
    // Each sample is stored twice, 16 apart, so the latest 16 lie in one unbroken run from
    // position + 1, oldest first.
    history[position + 16] = samples[c];
    const float* window = history + position + 1;
    float peak = std::fabs(window[7]);
    if (interpolationFactor_ != 1) {
      const int first = interpolationFactor_ == 2 ? 2 : 1;
      const int last = interpolationFactor_ == 2 ? 2 : 3;
      for (int p = first; p <= last; ++p) {
        float sum = 0.0f;
        for (int k = 0; k < 16; ++k) sum += interpolation_[p - 1][k] * window[k];
        peak = std::max(peak, std::fabs(sum));
      }
    }
    now = std::max(now, peak);
  }
  // now covers the stretch from tap 7 up to tap 8, and the previous call the stretch before it.
  // Taking both lets a sample's gain answer to peaks on either side.
  const float peak = std::max(now, previousPeak_);
  previousPeak_ = now;
  return peak;
}

void Limiter::processSubBlock(float* const* channels, int numChannels, int offset, int length) {
  // Stage A: drive, and the per-sample ceiling, output and soft-clip values.
  for (int i = 0; i < length; ++i) {
    const float drive = driveDb_.next();
    if (drive != lastDriveDb_) {
      lastDriveDb_ = drive;
      driveGain_ = decibelsToGain(drive);
    }
    if (driveGain_ != 1.0f)
      for (int c = 0; c < numChannels; ++c) channels[c][offset + i] *= driveGain_;
    scratchCeilingDb_[i] = ceilingDb_.next();
    scratchOutputDb_[i] = outputDb_.next();
    scratchCeiling_[i] = decibelsToGain(scratchCeilingDb_[i]);
    if (activeOversampler_ != nullptr) {
      const float softness = softnessDb_.next();
      scratchThreshold_[i] = decibelsToGain(-softness) * scratchCeiling_[i];
      scratchMix_[i] = softClipMix_.next();
    }
  }

  // Stage B: the soft clipper in the oversampled domain.
  if (activeOversampler_ != nullptr) {
    float minThreshold = scratchThreshold_[0];
    float maxMix = scratchMix_[0];
    for (int i = 1; i < length; ++i) {
      minThreshold = std::min(minThreshold, scratchThreshold_[i]);
      maxMix = std::max(maxMix, scratchMix_[i]);
    }
    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
      for (int i = 0; i < length; ++i) peak = std::max(peak, std::fabs(channels[c][offset + i]));
    float* pieces[2] = {channels[0] + offset, numChannels > 1 ? channels[1] + offset : nullptr};
    juce::dsp::AudioBlock<float> block(pieces, size_t(numChannels), size_t(length));
    // Up- and downsampling run even if the clipping is skipped, which keeps the filter states
    // continuous and the delay constant. The margin of 0.7 below allows for upsampled peaks that
    // exceed the samples measured above.
    juce::dsp::AudioBlock<float> up = activeOversampler_->processSamplesUp(block);
    if (maxMix > 0.0f && peak > 0.7f * minThreshold) {
      const int factor = int(activeOversampler_->getOversamplingFactor());
      for (int c = 0; c < numChannels; ++c) {
        float* samples = up.getChannelPointer(size_t(c));
        for (int j = 0; j < length * factor; ++j) {
          const int k = j / factor;
          const float x = samples[j];
          const float y = softClip(x, scratchThreshold_[k], scratchCeiling_[k]);
          samples[j] = x + (y - x) * scratchMix_[k];
        }
      }
    }
    activeOversampler_->processSamplesDown(block);
  }

  // Stage C: detector, gain computer, delayed output and final clip.
  const std::int64_t window = std::int64_t(holdSamples_) + (lookahead_ > 0 ? lookahead_ + 1 : 1);
  for (int i = 0; i < length; ++i) {
    if (release_.moving) releaseCoeff_ = releaseCoeffFor(release_.next());
    float samples[2];
    for (int c = 0; c < numChannels; ++c) {
      samples[c] = channels[c][offset + i];
      lines_[c].push(samples[c]);
    }
    const float peak = detect(samples, numChannels);
    float required = 0.0f;
    // A peak of 2.0 under a ceiling of -0.3 dB needs -0.3 - 6.02 = -6.32 dB. The test also keeps
    // log10 away from 0, and the min below drops a tiny positive result from rounding.
    if (peak > scratchCeiling_[i]) required = scratchCeilingDb_[i] - 20.0f * std::log10(peak);
    const float windowMin = gainWindow_.push(std::min(required, 0.0f), window);
    // The envelope drops at once and rises with the release; the smoothing below turns the drop
    // into a ramp.
    if (windowMin <= envelopeDb_) {
      envelopeDb_ = windowMin;
    } else {
      envelopeDb_ = (envelopeDb_ - windowMin) * releaseCoeff_ + windowMin;
      if (windowMin - envelopeDb_ < 1e-5f) envelopeDb_ = windowMin;
    }
    float smoothed;
    if (lookahead_ > 0) {
      // The averages span no more samples than the window holds, so they have settled on the full
      // reduction by the time the peak leaves the delay line.
      smoothed = average2_.push(average1_.push(envelopeDb_));
    } else {
      // Without look-ahead, two short one-poles smooth the gain instead. They lag behind a peak,
      // and the clip below holds what gets through.
      onePole1_ = (onePole1_ - envelopeDb_) * onePoleCoeff_ + envelopeDb_;
      if (std::fabs(onePole1_ - envelopeDb_) < 1e-5f) onePole1_ = envelopeDb_;
      onePole2_ = (onePole2_ - onePole1_) * onePoleCoeff_ + onePole1_;
      if (std::fabs(onePole2_ - onePole1_) < 1e-5f) onePole2_ = onePole1_;
      smoothed = onePole2_;
    }
    const float gain = smoothed < 0.0f ? decibelsToGain(smoothed) : 1.0f;
    if (scratchOutputDb_[i] != lastOutputDb_) {
      lastOutputDb_ = scratchOutputDb_[i];
      outputGain_ = decibelsToGain(lastOutputDb_);
    }
    // The output gain comes after the limiting, so the clip level moves with it: output -6 dB and
    // ceiling -0.3 dB give -6.3 dB, about 0.484.
    const float finalDb = scratchOutputDb_[i] + scratchCeilingDb_[i];
    if (finalDb != lastFinalDb_) {
      lastFinalDb_ = finalDb;
      finalLevel_ = decibelsToGain(finalDb);
    }
    for (int c = 0; c < numChannels; ++c) {
      float y = lines_[c].read(totalDelay_);
      if (gain != 1.0f) y *= gain;
      if (outputGain_ != 1.0f) y *= outputGain_;
      if (std::fabs(y) > finalLevel_) {
        y = std::copysign(finalLevel_, y);
        lastClipped_[c] = y;
        clipped_[c] = true;
      } else if (clipped_[c]) {
        clipped_[c] = false;
        // The first sample after a clipped run takes a quarter of the last clipped value, which
        // softens the corner: 1.0 followed by 0.6 gives 0.70. The clamp matters when finalLevel_
        // has fallen since the clip.
        y = std::clamp(0.25f * lastClipped_[c] + 0.75f * y, -finalLevel_, finalLevel_);
      }
      channels[c][offset + i] = y;
    }
  }
}

}  // namespace tso
