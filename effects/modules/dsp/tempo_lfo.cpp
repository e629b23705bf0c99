/*
 * Derives two modulation values per sample from one phase, the second shifted by phaseOffset. The
 * phase follows the transport's beats when synced and otherwise accumulates from a gliding rate.
 * After prepare, setBlock runs at the start of each block and step once per sample; setBlock turns
 * any jump in the shape's value into an offset that step fades out before the final smoothing.
 */
#include "effects/modules/dsp/tempo_lfo.h"

#include <algorithm>
#include <cmath>

#include "effects/modules/dsp/lfo_shape.h"

namespace tso {

namespace {

// x - floor(x), with a result that rounds up to 1 taken as 0.
double frac(double x) {
  const double f = x - std::floor(x);
  return f < 1.0 ? f : 0.0;
}

}  // namespace

float TempoLfo::shapeValue(double phase, int shape, bool invert) {
  float v = 0.0f;
  if (shape >= 0 && shape <= 3) {
    v = lfoShapeValue(phase, LfoShapeParams{shape, 0.5f, 0.0f, 0.0f});
  } else if (shape == 4) {
    const float t = lfoShapeValue(phase, LfoShapeParams{1, 0.5f, 0.0f, 0.0f});
    // Bends the triangle exponentially while keeping its ends: t = 0, 0.5 and 1 give 0, 1/3 and 1.
    v = (std::exp2(2.0f * t) - 1.0f) / 3.0f;
  }
  return invert ? 1.0f - v : v;
}

void TempoLfo::prepare(double sampleRate, double smoothMs, double jumpFadeMs, double rateGlideMs) {
  sampleRate_ = sampleRate;
  // This is the share of the distance covered per sample, whereas jumpDecay_ is the share of the
  // offset that remains.
  smoothCoeff_ = smoothMs > 0.0 ? float(1.0 - std::exp(-1.0 / (smoothMs * 0.001 * sampleRate))) : 1.0f;
  jumpDecay_ = jumpFadeMs > 0.0 ? float(std::exp(-1.0 / (jumpFadeMs * 0.001 * sampleRate))) : 0.0f;
  rateGlide_.prepare(sampleRate, rateGlideMs, 0.0001f);
  rateGlide_.snap(1.0f);
  clearRunningState();
}

void TempoLfo::resetRate(float rateHz) {
  rateGlide_.snap(std::max(0.001f, rateHz));
  clearRunningState();
}

void TempoLfo::clearRunningState() {
  freePhase_ = 0.0;
  anchorBeat_ = 0.0;
  lastRetrigger_ = false;
  initialized_ = false;
  sampleIndex_ = 0;
  jumpOffset_[0] = jumpOffset_[1] = 0.0f;
  smoothed_[0] = smoothed_[1] = 0.0f;
}

double TempoLfo::currentPhase() const {
  // Computed from the sample index instead of summed up, so rounding errors do not build up within
  // a block.
  if (synced_)
    return frac((double(sampleIndex_) * beatsPerSample_ + blockBeat_ - anchorBeat_) / cycleBeats_ + settings_.startPhase);
  return frac(settings_.startPhase + freePhase_);
}

void TempoLfo::setBlock(const Transport& transport, const TempoLfoSettings& settings, float rateHz, float phaseOffset) {
  // Must be taken before the members below change: it is the phase the next sample would have had
  // under the old settings.
  const double oldPhase = currentPhase();
  const int oldShape = settings_.shape;
  const bool oldInvert = settings_.invert;
  const bool wasInitialized = initialized_;

  settings_ = settings;
  rateGlide_.setTarget(std::max(0.001f, rateHz));
  synced_ = settings_.cycleBeats > 0.0 && transport.bpm > 0.0;
  cycleBeats_ = std::max(0.0625, settings_.cycleBeats);
  blockBeat_ = transport.beatPosition;
  // At 120 bpm and 48000 Hz this is 1/24000 beat per sample. A stopped transport gives 0, which
  // holds the synced phase still.
  beatsPerSample_ = transport.isPlaying ? transport.bpm / (sampleRate_ * 60.0) : 0.0;
  sampleIndex_ = 0;

  // Only the change from off to on restarts the cycle here; with retrigger off, the anchor at beat
  // 0 ties the phase to the song position.
  if (settings_.retrigger && !lastRetrigger_) {
    anchorBeat_ = transport.beatPosition;
    freePhase_ = 0.0;
  } else if (!settings_.retrigger) {
    anchorBeat_ = 0.0;
  }
  lastRetrigger_ = settings_.retrigger;

  const double newPhase = currentPhase();
  for (int i = 0; i < 2; ++i) {
    const double offset = i == 0 ? 0.0 : double(phaseOffset);
    const float newValue = shapeValue(offset + newPhase, settings_.shape, settings_.invert);
    // The first block has no earlier output to join, so smoothing starts right on the shape.
    if (!wasInitialized) {
      smoothed_[i] = newValue;
      continue;
    }
    const float oldValue = shapeValue(offset + oldPhase, oldShape, oldInvert);
    const float d = oldValue - newValue;
    // Added to what is left of an earlier fade, so overlapping jumps stay continuous. Going from
    // 0.8 to 0.3 adds 0.5, and the next sample still starts at 0.8.
    if (std::fabs(d) > 0.0001f) jumpOffset_[i] += d;
  }
  initialized_ = true;
}

void TempoLfo::step(float phaseOffset, float out[2]) {
  // Read before advancing, so the block's first sample falls exactly on blockBeat_.
  const double p = currentPhase();
  ++sampleIndex_;
  if (!synced_) {
    const float rate = rateGlide_.next();
    freePhase_ = frac(double(rate) / sampleRate_ + freePhase_);
  }
  for (int i = 0; i < 2; ++i) {
    const double offset = i == 0 ? 0.0 : double(phaseOffset);
    float v = shapeValue(offset + p, settings_.shape, settings_.invert);
    if (jumpOffset_[i] != 0.0f) {
      v += jumpOffset_[i];
      jumpOffset_[i] *= jumpDecay_;
      if (std::fabs(jumpOffset_[i]) < 0.000001f) jumpOffset_[i] = 0.0f;
    }
    smoothed_[i] += (v - smoothed_[i]) * smoothCoeff_;
    // A jump offset can carry the sum outside the shape's range.
    out[i] = std::clamp(smoothed_[i], 0.0f, 1.0f);
  }
}

}  // namespace tso
