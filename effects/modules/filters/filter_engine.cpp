/*
 * Runs state-variable sections in place over one or two channels, for a fixed layout and a stream
 * of controls. configure sets the layout and clears the state; process then cuts the block into
 * pieces of at most 64 samples and sends each down the DJ, oversampled or clean path. These paths
 * derive coefficients from the controls, and share the coefficient records and filter states.
 * After every 64 samples the states are checked for runaway values. A final delay pads the output
 * to the module's latency. prepare must run before the engine processes audio.
 */
#include "effects/modules/filters/filter_engine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tso {

namespace {

// Sweep values from -0.02 to 0.02 count as the centre, where neither DJ filter is wanted.
constexpr float kCentreZone = 0.02f;

inline float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

inline bool isOversampledMode(FilterMode mode) {
  return mode == FilterMode::Lowpass || mode == FilterMode::Highpass || mode == FilterMode::Bandpass ||
         mode == FilterMode::Bell || mode == FilterMode::Notch;
}

// One section at cutoff fc for the coefficient rate with quality q: integrators and the low-pass or
// high-pass output mix.
void setSection(SvfCoeffs& c, double fc, double rate, double q, bool highpass) {
  // The tangent compensates for the frequency warping of the digital integrators, so the cutoff
  // lands on fc. It needs fc below half the rate, which the limits in cutoffAndQ ensure.
  const double g = std::tan(std::numbers::pi * fc / rate);
  const double k = 1.0 / q;
  setSvfIntegrators(c, g, k);
  c.k = float(k);
  // The mix weighs input, band and low outputs: low-pass takes the low output alone, high-pass is
  // the input minus k times band minus low.
  c.m0 = highpass ? 1.0f : 0.0f;
  c.m1 = highpass ? float(-k) : 0.0f;
  c.m2 = highpass ? -1.0f : 1.0f;
}

// A Butterworth cascade of n sections, the resonance on the last one.
void setCascade(SvfCoeffs* records, int n, double fc, double rate, double q, bool highpass) {
  n = std::clamp(n, 1, 3);
  for (int i = 0; i < n; ++i) {
    // Two sections get Q values of 0.541 and 1.307, a single one 0.707.
    double sectionQ = 1.0 / (2.0 * std::cos(double(2 * i + 1) * std::numbers::pi / double(4 * n)));
    // At the default q of 0.7071 the factor is 1 and the cascade stays Butterworth; a q of 1.414
    // doubles the last section's Q.
    if (i == n - 1) sectionQ = sectionQ * q / 0.70710678;
    setSection(records[i], fc, rate, sectionQ, highpass);
  }
}

// Takes the damping k instead of a Q, because the bell scales its damping with the gain.
void setSingle(SvfCoeffs& c, double fc, double rate, double k, float m0, float m1, float m2) {
  const double g = std::tan(std::numbers::pi * fc / rate);
  setSvfIntegrators(c, g, k);
  c.k = float(k);
  c.m0 = m0;
  c.m1 = m1;
  c.m2 = m2;
}

// Returns true only when a tiny value was flushed to zero, which checkStates uses to clear a
// paired value. A runaway value is reported through blown and left in place for the caller to
// clear. NaN is tested by name, since it would pass through both magnitude comparisons.
inline bool checkValue(float& v, bool& blown) {
  if (std::isnan(v) || std::fabs(v) >= 1000000.0f) {
    blown = true;
    return false;
  }
  if (std::fabs(v) < 1e-15f) {
    v = 0.0f;
    return true;
  }
  return false;
}

}  // namespace

// Filter calls this with a layout it has not yet configured, to learn whether the oversampler's
// latency will be needed.
bool usesOversampling(const FilterLayout& layout) {
  return layout.character != FilterCharacter::Clean && isOversampledMode(layout.mode);
}

FilterEngine::FilterEngine() = default;
FilterEngine::~FilterEngine() = default;

void FilterEngine::prepare(double sampleRate, int maxBlock) {
  sampleRate_ = sampleRate;
  maxBlock_ = std::max(1, maxBlock);
  // The DJ sides fade fully in or out in 10 ms, which is 480 steps at 48 kHz.
  rampStep_ = float(1.0 / std::max(1.0, 0.01 * sampleRate));
  using Oversampling = juce::dsp::Oversampling<float>;
  // The second 2 is an exponent, giving 4x oversampling; processOversampled hard-codes the same
  // factor in its rate and loop count. The last argument asks for a whole-sample latency, which
  // the plain delay lines can match.
  oversampler_ = std::make_unique<Oversampling>(2, 2, Oversampling::filterHalfBandPolyphaseIIR, true, true);
  oversampler_->initProcessing(size_t(maxBlock_));
  oversamplerLatency_ = std::min(15, int(std::lround(oversampler_->getLatencyInSamples())));
  dcCoeff_ = float(std::exp(-2.0 * std::numbers::pi * 7.0 / sampleRate));
  // This gain brings the DC blocker back to unity at the top of the spectrum, where the difference
  // of two samples alone would double the signal.
  dcGain_ = (1.0f + dcCoeff_) / 2.0f;
  configure(layout_, 0, FilterControls{});
}

// Covers the filter sections only. The oversampler, DC blocker and alignment delay have to be
// cleared separately by callers that need it.
void FilterEngine::clearFilterStates() {
  for (int c = 0; c < 2; ++c) {
    for (SvfState& s : cascadeA_[c]) s = {};
    for (SvfState& s : cascadeB_[c]) s = {};
    for (SvfState& s : allpassChain_[c]) s = {};
    drivenSection_[c] = {};
  }
}

// Starts the engine from silence with a new layout. The counts are clamped here because they index
// fixed-size arrays later on, and the DJ and all-pass modes are forced to clean so that process
// picks the right path.
void FilterEngine::configure(const FilterLayout& layout, int moduleLatency, const FilterControls& controls) {
  layout_ = layout;
  layout_.lpSections = std::clamp(layout_.lpSections, 1, 3);
  layout_.hpSections = std::clamp(layout_.hpSections, 1, 3);
  layout_.stages = std::clamp(layout_.stages, 1, 16);
  if (!isOversampledMode(layout_.mode)) layout_.character = FilterCharacter::Clean;
  clearFilterStates();
  for (auto& line : delayLines_) std::fill(std::begin(line), std::end(line), 0.0f);
  if (oversampler_) oversampler_->reset();
  dcState_[0] = dcState_[1] = {};
  delayIndex_ = 0;
  checkCounter_ = 0;
  delayLength_ = std::clamp(moduleLatency - ownLatency(), 0, kMaxDelay);
  // The fades start at their end positions, so an engine configured with the sweep already turned
  // filters at once. The crossfade in Filter hides the start.
  lpAmount_ = controls.sweep < -kCentreZone ? 1.0f : 0.0f;
  hpAmount_ = controls.sweep > kCentreZone ? 1.0f : 0.0f;
  // Marking both sides inactive makes the first DJ piece prime the low-pass.
  lpActive_ = hpActive_ = false;
  primeLowpass_ = layout_.mode == FilterMode::Lowpass && layout_.character == FilterCharacter::Clean;
}

// Lengthens the delay while audio is running. The waiting samples are put back in time order,
// behind copies of the last output that fill the new gap: going from 2 to 5 plays the last value
// three times, then the two pending samples. The delay never shrinks here.
void FilterEngine::raiseModuleLatency(int moduleLatency) {
  const int length = std::clamp(moduleLatency - ownLatency(), 0, kMaxDelay);
  if (length <= delayLength_) return;
  for (int c = 0; c < 2; ++c) {
    float pending[kMaxDelay];
    // With a delay of 0 this loop does not run, so the modulo never divides by zero.
    for (int j = 0; j < delayLength_; ++j) pending[j] = delayLines_[c][(delayIndex_ + j) % delayLength_];
    const int added = length - delayLength_;
    for (int j = 0; j < added; ++j) delayLines_[c][j] = lastOutput_[c];
    for (int j = 0; j < delayLength_; ++j) delayLines_[c][added + j] = pending[j];
  }
  delayIndex_ = 0;
  delayLength_ = length;
}

FilterEngine::CutoffAndQ FilterEngine::cutoffAndQ(float exponent, const FilterControls& c) const {
  float fc = std::exp2(exponent);
  fc = std::max(fc, 16.0f);
  // The ceiling uses the base rate even for oversampled layouts: 21600 Hz at 48 kHz.
  fc = std::min(fc, 0.45f * float(sampleRate_));
  // Q follows the modulation exponentially: a follow of 0.2 with 5 octaves doubles it.
  float q = std::exp2(c.qFollow * c.modOct + c.log2Q);
  q = std::max(q, 0.2f);
  q = std::min(q, 16.0f);
  // Resonance above 0.7071 is turned down, by half at a Q of 2.83 with full compensation. The
  // limit of 1 keeps a low Q from being boosted.
  const float compensation = std::min(1.0f, std::exp2((-0.5f - std::log2(q)) * c.resoComp * 0.5f));
  return {fc, q, compensation};
}

// Fills records 0 to 2 for the cascades or record 6 for the single-section modes. Records 3 to 5
// belong to the DJ high-pass, and the DJ mode sets its own coefficients in djSide. The rate must
// be the one the sections run at, so the oversampled path passes four times the base rate.
void FilterEngine::computeCoefficients(const FilterControls& c, double rate) {
  const CutoffAndQ cq = cutoffAndQ(c.log2Freq + c.modOct, c);
  const double fc = cq.fc;
  const double q = cq.q;
  switch (layout_.mode) {
    case FilterMode::Lowpass:
      setCascade(coeffs_, layout_.lpSections, fc, rate, q, false);
      drive_.outputGain = cq.compensation;
      break;
    case FilterMode::Highpass:
      setCascade(coeffs_, layout_.hpSections, fc, rate, q, true);
      drive_.outputGain = cq.compensation;
      break;
    case FilterMode::Bandpass: {
      const double k = 1.0 / q;
      // Weighting the band output by k makes the gain at the centre frequency 1 whatever the Q.
      setSingle(coeffs_[6], fc, rate, k, 0.0f, float(k), 0.0f);
      drive_.outputGain = 1.0f;
      break;
    }
    case FilterMode::Bell: {
      // The centre gain comes out as a squared, hence the division by 40: at +12 dB a is 1.995 and
      // the peak 3.98.
      const double a = std::pow(10.0, double(c.gainDb) / 40.0);
      const double k = 1.0 / (q * a);
      setSingle(coeffs_[6], fc, rate, k, 1.0f, float(k * (a * a - 1.0)), 0.0f);
      drive_.outputGain = 1.0f;
      break;
    }
    case FilterMode::Allpass: {
      const double k = 1.0 / q;
      // Subtracting twice the scaled band output leaves the level alone and only turns the phase,
      // reaching -1 at fc.
      setSingle(coeffs_[6], fc, rate, k, 1.0f, float(-2.0 * k), 0.0f);
      drive_.outputGain = 1.0f;
      break;
    }
    case FilterMode::Notch: {
      const double k = 1.0 / q;
      // At fc the scaled band output equals the input, so the difference is zero.
      setSingle(coeffs_[6], fc, rate, k, 1.0f, float(-k), 0.0f);
      drive_.outputGain = 1.0f;
      break;
    }
    case FilterMode::Dj: break;
  }
  if (layout_.character == FilterCharacter::Clean) return;
  drive_.driveGain = float(std::pow(10.0, 0.05 * double(c.driveDb)));
  // Takes back 60 percent of the drive in decibels: 12 dB in is met by -7.2 dB out. The
  // multiplication relies on the switch above having set outputGain afresh.
  drive_.outputGain *= float(std::pow(10.0, -0.6 * 0.05 * double(c.driveDb)));
  if (layout_.character == FilterCharacter::Warm) {
    // The warm input shaper blends in with the drive, half at 6 dB and fully from 12 dB.
    drive_.preMix = std::min(1.0f, std::max(0.0f, c.driveDb / 12.0f));
    drive_.bias = drive_.biasOffset = 0.0f;
    drive_.restSlope = 1.0f;
  } else {
    drive_.preMix = 1.0f;
    drive_.bias = 0.5f * std::min(1.0f, std::max(0.0f, c.asym));
    const float b4 = drive_.bias * drive_.bias * drive_.bias * drive_.bias;
    // This is the curve's value at the bias; subtracting it in shaper makes silence map to
    // silence.
    drive_.biasOffset = drive_.bias / std::pow(1.0f + b4, 0.25f);
    // The slope of the edge curve at rest, used by drivenStep when its last input was too small to
    // divide by.
    drive_.restSlope = std::pow(1.0f + b4, -1.25f);
  }
}

// Sets one side's cascade from the sweep and returns its resonance compensation. The travel
// outside the centre zone is mapped to 0..1 and moves the cutoff evenly in octaves. With the
// default range of 20000 to 40 Hz and a curve of 1, a sweep of -0.51 gives half travel and about
// 894 Hz. On a side that is fading out after the sweep has left it, the position clamps to 0 and
// the cutoff rests at the open end.
float FilterEngine::djSide(bool lowpassSide, const FilterControls& c) {
  const float s = lowpassSide ? -c.sweep : c.sweep;
  const float v = std::clamp((s - kCentreZone) / 0.98f, 0.0f, 1.0f);
  const float p = v > 0.0f ? std::pow(v, c.curve) : 0.0f;
  const float exponent = lowpassSide ? c.log2LpTop + (c.log2LpFloor - c.log2LpTop) * p + c.modOct
                                     : c.log2HpFloor + (c.log2HpTop - c.log2HpFloor) * p + c.modOct;
  const CutoffAndQ cq = cutoffAndQ(exponent, c);
  setCascade(coeffs_ + (lowpassSide ? 0 : 3), lowpassSide ? layout_.lpSections : layout_.hpSections, cq.fc, sampleRate_,
             cq.q, !lowpassSide);
  return cq.compensation;
}

float FilterEngine::shaper(float x) const {
  if (layout_.character == FilterCharacter::Edge) {
    const float u = x + drive_.bias;
    const float u2 = u * u;
    return u / std::pow(1.0f + u2 * u2, 0.25f) - drive_.biasOffset;
  }
  return x / std::sqrt(1.0f + x * x);
}

// The shaper on the band integrator, linearised with its gain from the previous sample.
float FilterEngine::drivenStep(const SvfCoeffs& c, DrivenState& s, float x) const {
  // Recovers the integrator gain from the coefficients.
  const float g = c.a2 / c.a1;
  const float d = std::fabs(s.lastIn) > 0.000001f ? s.lastOut / s.lastIn : drive_.restSlope;
  // Solves for the band value directly, treating the shaper as a plain gain d. With d at 1 this is
  // the ordinary linear section.
  const float band = s.s1 + g * (x - (c.k + g) * d * s.s1 - s.s2) / (1.0f + d * g * (c.k + g));
  const float shaped = shaper(band);
  s.lastIn = band;
  s.lastOut = shaped;
  s.s1 = 2.0f * band - s.s1;
  const float low = s.s2 + g * shaped;
  s.s2 = 2.0f * low - s.s2;
  return c.m0 * x + c.m1 * shaped + c.m2 * low;
}

float FilterEngine::cleanSample(int channel, float x) {
  switch (layout_.mode) {
    case FilterMode::Lowpass:
    case FilterMode::Highpass: {
      const int n = layout_.mode == FilterMode::Lowpass ? layout_.lpSections : layout_.hpSections;
      for (int s = 0; s < n; ++s) x = svfStep(coeffs_[s], cascadeA_[channel][s], x);
      return x * drive_.outputGain;
    }
    case FilterMode::Allpass:
      for (int s = 0; s < layout_.stages; ++s) x = svfStep(coeffs_[6], allpassChain_[channel][s], x);
      return x;
    // Band-pass, bell and notch need one section and borrow the first cascade state for it.
    default: return svfStep(coeffs_[6], cascadeA_[channel][0], x);
  }
}

void FilterEngine::processClean(float* const* channels, int numChannels, int offset, int length,
                                const FilterControls* controls, bool perSample) {
  // The low integrators start at the first input sample, as if that level had been held for a long
  // time. From zero, the output would have to climb up to the signal.
  if (primeLowpass_) {
    for (int c = 0; c < numChannels; ++c)
      for (int s = 0; s < layout_.lpSections; ++s) cascadeA_[c][s] = {0.0f, channels[c][offset]};
    primeLowpass_ = false;
  }
  if (perSample) {
    for (int i = 0; i < length; ++i) {
      // Both channels share the coefficients, so the sample loop is the outer one and they are
      // computed once per sample.
      computeCoefficients(controls[i], sampleRate_);
      for (int c = 0; c < numChannels; ++c) channels[c][offset + i] = cleanSample(c, channels[c][offset + i]);
    }
    return;
  }
  computeCoefficients(controls[0], sampleRate_);
  for (int c = 0; c < numChannels; ++c)
    for (int i = 0; i < length; ++i) channels[c][offset + i] = cleanSample(c, channels[c][offset + i]);
}

void FilterEngine::processOversampled(float* const* channels, int numChannels, int offset, int length,
                                      const FilterControls* controls, bool perSample) {
  const double rate = 4.0 * sampleRate_;
  if (!perSample) computeCoefficients(controls[0], rate);
  const bool cascade = layout_.mode == FilterMode::Lowpass || layout_.mode == FilterMode::Highpass;
  const int sections = layout_.mode == FilterMode::Lowpass ? layout_.lpSections : layout_.hpSections;
  // The oversampler was initialised for maxBlock_ samples, so longer runs are split.
  for (int start = 0; start < length; start += maxBlock_) {
    const int chunk = std::min(maxBlock_, length - start);
    float* pointers[2] = {channels[0] + offset + start, numChannels > 1 ? channels[1] + offset + start : nullptr};
    juce::dsp::AudioBlock<float> block(pointers, size_t(numChannels), size_t(chunk));
    juce::dsp::AudioBlock<float> up = oversampler_->processSamplesUp(block);
    for (int i = 0; i < chunk * 4; ++i) {
      // Controls come at the base rate, so one set serves four oversampled samples.
      if (perSample && (i & 3) == 0) computeCoefficients(controls[start + i / 4], rate);
      for (int c = 0; c < numChannels; ++c) {
        float* samples = up.getChannelPointer(size_t(c));
        float x = samples[i] * drive_.driveGain;
        if (drive_.preMix > 0.0f) x += drive_.preMix * (shaper(x) - x);
        if (cascade) {
          // Only the last section, which carries the resonance, saturates; those before it stay
          // linear.
          for (int s = 0; s < sections - 1; ++s) x = svfStep(coeffs_[s], cascadeA_[c][s], x);
          x = drivenStep(coeffs_[sections - 1], drivenSection_[c], x);
        } else {
          x = drivenStep(coeffs_[6], drivenSection_[c], x);
        }
        samples[i] = x * drive_.outputGain;
      }
    }
    oversampler_->processSamplesDown(block);
  }
  // The biased edge curve produces a constant offset, which this first-order high-pass removes
  // back at the base rate. The warm curve is symmetric and skips it.
  if (layout_.character != FilterCharacter::Edge) return;
  for (int c = 0; c < numChannels; ++c) {
    DcState& dc = dcState_[c];
    for (int i = 0; i < length; ++i) {
      float& sample = channels[c][offset + i];
      const float y = (sample - dc.x1) * dcGain_ + dc.y1 * dcCoeff_;
      dc.x1 = sample;
      dc.y1 = y;
      sample = y;
    }
  }
}

// Fades a low-pass and a high-pass in and out around the dry signal, depending on the sign of the
// sweep. Steady controls with finished fades take the block path; otherwise the lower loop
// advances the fades and coefficients sample by sample. A side that has faded out is cleared once,
// so it does not return with old state.
void FilterEngine::processDj(float* const* channels, int numChannels, int offset, int length,
                             const FilterControls* controls, bool perSample) {
  auto lowpass = [&](int c, float x) {
    for (int s = 0; s < layout_.lpSections; ++s) x = svfStep(coeffs_[s], cascadeA_[c][s], x);
    return x;
  };
  auto highpass = [&](int c, float x) {
    for (int s = 0; s < layout_.hpSections; ++s) x = svfStep(coeffs_[3 + s], cascadeB_[c][s], x);
    return x;
  };
  auto prime = [&](int c, float x) {
    for (int s = 0; s < layout_.lpSections; ++s) cascadeA_[c][s] = {0.0f, x};
  };
  auto clearSide = [&](SvfState (&states)[2][3]) {
    for (auto& channel : states)
      for (SvfState& s : channel) s = {};
  };

  if (!perSample) {
    const FilterControls& c = controls[0];
    const float targetLp = c.sweep < -kCentreZone ? 1.0f : 0.0f;
    const float targetHp = c.sweep > kCentreZone ? 1.0f : 0.0f;
    if (lpAmount_ == targetLp && hpAmount_ == targetHp) {
      if (targetLp == 0.0f && lpActive_) {
        clearSide(cascadeA_);
        lpActive_ = false;
      }
      if (targetHp == 0.0f && hpActive_) {
        clearSide(cascadeB_);
        hpActive_ = false;
      }
      if (targetLp == 1.0f) {
        const float gain = djSide(true, c);
        for (int ch = 0; ch < numChannels; ++ch) {
          // Only the low-pass is primed, and only when it comes in from inactive; later pieces
          // continue from their state.
          if (!lpActive_) prime(ch, channels[ch][offset]);
          for (int i = 0; i < length; ++i) channels[ch][offset + i] = gain * lowpass(ch, channels[ch][offset + i]);
        }
        lpActive_ = true;
      }
      if (targetHp == 1.0f) {
        const float gain = djSide(false, c);
        for (int ch = 0; ch < numChannels; ++ch)
          for (int i = 0; i < length; ++i) channels[ch][offset + i] = gain * highpass(ch, channels[ch][offset + i]);
        hpActive_ = true;
      }
      return;
    }
  }

  for (int l = 0; l < length; ++l) {
    const FilterControls& c = perSample ? controls[l] : controls[0];
    const float targetLp = c.sweep < -kCentreZone ? 1.0f : 0.0f;
    const float targetHp = c.sweep > kCentreZone ? 1.0f : 0.0f;
    // The min and max make the fades land on exactly 0 or 1, which the equality tests here and in
    // the block path depend on.
    lpAmount_ = lpAmount_ < targetLp ? std::min(targetLp, lpAmount_ + rampStep_) : std::max(targetLp, lpAmount_ - rampStep_);
    hpAmount_ = hpAmount_ < targetHp ? std::min(targetHp, hpAmount_ + rampStep_) : std::max(targetHp, hpAmount_ - rampStep_);
    if (lpAmount_ == 0.0f && lpActive_) {
      clearSide(cascadeA_);
      lpActive_ = false;
    }
    if (hpAmount_ == 0.0f && hpActive_) {
      clearSide(cascadeB_);
      hpActive_ = false;
    }
    // In the centre with both fades finished, the input passes through untouched.
    if (lpAmount_ == 0.0f && hpAmount_ == 0.0f) continue;
    float gainLp = 0.0f;
    float gainHp = 0.0f;
    if (lpAmount_ > 0.0f) {
      gainLp = djSide(true, c);
      if (!lpActive_)
        for (int ch = 0; ch < numChannels; ++ch) prime(ch, channels[ch][offset + l]);
      lpActive_ = true;
    }
    if (hpAmount_ > 0.0f) {
      gainHp = djSide(false, c);
      hpActive_ = true;
    }
    const float wL = smoothstep(lpAmount_);
    const float wH = smoothstep(hpAmount_);
    for (int ch = 0; ch < numChannels; ++ch) {
      const float x = channels[ch][offset + l];
      // When the sweep jumps across the centre, one side falls as the other rises and the weights
      // add up to 1: amounts of 0.25 and 0.75 give 0.156 and 0.844. The dry share is then 0.
      float y = x * (1.0f - wL - wH);
      if (lpAmount_ > 0.0f) y += wL * gainLp * lowpass(ch, x);
      if (hpAmount_ > 0.0f) y += wH * gainHp * highpass(ch, x);
      channels[ch][offset + l] = y;
    }
  }
}

bool FilterEngine::checkStates() {
  bool blown = false;
  for (int c = 0; c < 2; ++c) {
    for (int s = 0; s < 3; ++s) {
      checkValue(cascadeA_[c][s].s1, blown);
      checkValue(cascadeA_[c][s].s2, blown);
      checkValue(cascadeB_[c][s].s1, blown);
      checkValue(cascadeB_[c][s].s2, blown);
    }
    // The chain moves only in all-pass mode, and only the stages in use need a look.
    if (layout_.mode == FilterMode::Allpass)
      for (int s = 0; s < layout_.stages; ++s) {
        checkValue(allpassChain_[c][s].s1, blown);
        checkValue(allpassChain_[c][s].s2, blown);
      }
    DrivenState& d = drivenSection_[c];
    checkValue(d.s1, blown);
    checkValue(d.s2, blown);
    // Input and output of the shaper form one ratio, so they are zeroed together.
    if (checkValue(d.lastIn, blown)) d.lastOut = 0.0f;
  }
  if (!blown) return false;
  // One runaway value clears both channels, and the return value tells process to silence the
  // output.
  clearFilterStates();
  if (oversampler_) oversampler_->reset();
  // A blown edge engine would otherwise keep a non-finite value in its DC blocker.
  dcState_[0] = dcState_[1] = {};
  return true;
}

void FilterEngine::process(float* const* channels, int numChannels, int numSamples, const FilterControls* controls,
                           bool perSample) {
  if (numSamples < 1 || numChannels < 1) return;
  const int n = std::min(numChannels, 2);
  int position = 0;
  while (position < numSamples) {
    // The counter carries over between calls, so checks come every 64 samples whatever the block
    // size. A first block of 100 is checked after 64, and the next call checks after 28 more.
    const int length = std::min(64 - checkCounter_, numSamples - position);
    const FilterControls* pieceControls = perSample ? controls + position : controls;
    if (layout_.mode == FilterMode::Dj)
      processDj(channels, n, position, length, pieceControls, perSample);
    else if (layout_.character != FilterCharacter::Clean)
      processOversampled(channels, n, position, length, pieceControls, perSample);
    else
      processClean(channels, n, position, length, pieceControls, perSample);
    checkCounter_ += length;
    position += length;
    if (checkCounter_ >= 64) {
      checkCounter_ = 0;
      if (checkStates())
        for (int c = 0; c < n; ++c) std::fill(channels[c], channels[c] + position, 0.0f);
    }
  }
  if (delayLength_ > 0) {
    int index = delayIndex_;
    for (int c = 0; c < n; ++c) {
      index = delayIndex_;
      for (int i = 0; i < numSamples; ++i) {
        // The swap takes out the oldest sample and stores the new one in its place, so the ring
        // holds exactly delayLength_ samples.
        std::swap(channels[c][i], delayLines_[c][index]);
        index = index + 1 == delayLength_ ? 0 : index + 1;
      }
    }
    // Both channels walk the ring from the same index, so the position is stored once, after the
    // loop.
    delayIndex_ = index;
  }
  // Kept after the delay, so that raiseModuleLatency can continue from the last value actually put
  // out.
  for (int c = 0; c < n; ++c) lastOutput_[c] = channels[c][numSamples - 1];
}

}  // namespace tso
