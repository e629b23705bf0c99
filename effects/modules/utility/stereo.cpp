/*
 * Reshapes a stereo pair in three stages: an offset that delays one channel or feeds a delayed
 * copy into the side, then width with optional removal of low side content, then balance.
 * Parameters become plain settings once per piece of audio, and ramps and smoothers carry them
 * from sample to sample, so a change does not click. The delay lines are fed even while the output
 * is left untouched, which gives a later offset real history to read. Prepare has to run before
 * processing, because it sets the rate, the fade length and the line sizes.
 */
#include "effects/modules/utility/stereo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 2> kPanLaws = {"balance", "fold"};
// The order is fixed by readSettings, which treats index 1 as left and 2 as right.
constexpr std::array<std::string_view, 3> kSides = {"off", "left", "right"};
constexpr std::array<std::string_view, 2> kModes = {"channel", "side"};

// The 20 Hz minimum of mono_below doubles as its off position, since readSettings enables the
// filter just above it.
constexpr std::array<ParamSpec, 7> kParams = {{
    {"spread", "Spread", "%", ParamKind::Linear, 0.0f, 200.0f, 100.0f, 1, {}},
    {"balance", "Balance", "%", ParamKind::Linear, -100.0f, 100.0f, 0.0f, 1, {}},
    {"pan_law", "Pan law", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kPanLaws},
    {"mono_below", "Mono below", "Hz", ParamKind::Frequency, 20.0f, 300.0f, 20.0f, 0, {}},
    {"offset_side", "Offset side", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kSides},
    {"offset_ms", "Offset", "ms", ParamKind::Linear, 0.0f, 30.0f, 0.0f, 1, {}},
    {"offset_mode", "Offset mode", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kModes},
}};

bool running(const LinearRamp& ramp) { return ramp.moving(); }

}  // namespace

Stereo::Stereo() { loadDefaults(); }

std::span<const ParamSpec> Stereo::params() const { return kParams; }

double Stereo::tailSeconds() const {
  return paramValue(kOffsetSide) >= 0.5f ? double(paramValue(kOffsetMs)) / 1000.0 : 0.0;
}

// Side and mode become weights of 0 or 1 rather than branches, so switching them can be ramped
// like a gain. The delay is in samples and depends on the prepared rate: 10 ms at 48 kHz gives
// 480.
StereoSettings Stereo::readSettings() const {
  StereoSettings s;
  s.width = paramValue(kSpread) * 0.01f;
  s.balance = std::clamp(paramValue(kBalance) * 0.01f, -1.0f, 1.0f);
  s.fold = choiceIndex(paramValue(kPanLaw), 0, 1) == 1 ? 1.0f : 0.0f;
  s.monoEnabled = paramValue(kMonoBelow) > 20.0f;
  s.monoFreq = std::max(20.0f, paramValue(kMonoBelow));
  const int side = choiceIndex(paramValue(kOffsetSide), 0, 2);
  const int mode = choiceIndex(paramValue(kOffsetMode), 0, 1);
  const float ms = std::clamp(paramValue(kOffsetMs), 0.0f, 30.0f);
  s.leftDelay = side == 1 ? 1.0f : 0.0f;
  s.rightDelay = side == 2 ? 1.0f : 0.0f;
  if (side != 0 && mode == 0) {
    s.channelOffset = 1.0f;
  } else if (side != 0) {
    // The side injection fades in over the first millisecond of offset.
    s.sideOffset = (side == 1 ? 1.0f : -1.0f) * 0.70710677f * std::min(ms, 1.0f);
  }
  s.offsetSamples = double(ms) * 0.001 * sampleRate_;
  return s;
}

// Takes balance from -1 to 1; its sign picks the side that is kept. Without fold the far side
// falls as a cosine and the near side stays at 1. With full fold the far input is also mixed into
// the near side, and for identical channels the total power stays constant: near gain sqrt(1 +
// s^2) and far gain cos a have squares that sum to 2. At balance 1, s = 1 and both near gains are
// 0.7071.
void Stereo::updateBalanceGains(float balance, float fold) {
  const double a = std::fabs(double(balance)) * std::numbers::pi / 2.0;
  const double h = std::cos(a);
  const double s = std::sin(a);
  const double o = std::sqrt(1.0 + s * s) / (1.0 + s);
  const float keep = float(1.0 + double(fold) * (o - 1.0));
  const float cross = float(o * double(fold) * s);
  if (balance < 0.0f) {
    gainLL_ = keep;
    gainLR_ = cross;
    gainRR_ = float(h);
    gainRL_ = 0.0f;
  } else {
    gainLL_ = float(h);
    gainLR_ = 0.0f;
    gainRR_ = keep;
    gainRL_ = cross;
  }
  lastBalance_ = balance;
  lastFold_ = fold;
}

// The delay is counted from the newest pushed sample, so callers push first and a delay of 0 means
// the current input. Short offsets take the linear read: 0.01 ms at 48 kHz is 0.48 samples.
float Stereo::readDelay(int channel, double delay) const {
  return delay < 1.0 ? delayLines_[channel].readLinear(delay) : delayLines_[channel].readLagrange(delay);
}

// Jumps to the settings with no glide and no crossfade pending. The crossover is computed after
// its frequency is snapped, and the change counter starts full, so that even a tiny delay
// difference would not have to wait.
void Stereo::applySettings(const StereoSettings& s) {
  spreadRamp_.snap(s.width);
  foldRamp_.snap(s.fold);
  monoRamp_.snap(s.monoEnabled ? 1.0f : 0.0f);
  leftDelayRamp_.snap(s.leftDelay);
  rightDelayRamp_.snap(s.rightDelay);
  channelOffsetRamp_.snap(s.channelOffset);
  sideOffsetRamp_.snap(s.sideOffset);
  balanceSmoother_.snap(s.balance);
  monoFreqSmoother_.snap(std::max(0.001f, s.monoFreq));
  crossover_ = butterworthLowpass(sampleRate_, monoFreqSmoother_.linearValue);
  currentDelay_ = nextDelay_ = requestedDelay_ = s.offsetSamples;
  crossfadeCount_ = 0;
  crossfading_ = false;
  samplesSinceChange_ = crossfadeLength_;
  updateBalanceGains(s.balance, s.fold);
}

void Stereo::prepare(double sampleRate, int) {
  sampleRate_ = usableSampleRate(sampleRate);
  // 20 ms, or 960 samples at 48 kHz. The minimum of 1 keeps the division by this length valid in
  // the crossfade.
  crossfadeLength_ = std::max(1, roundHalfAway(sampleRate_ * 0.02));
  spreadRamp_.prepare(sampleRate_, 20.0);
  balanceSmoother_.prepare(sampleRate_, 2.0, 0.000001f);
  monoFreqSmoother_.prepare(sampleRate_, 50.0, 0.0001f);
  monoRamp_.prepare(sampleRate_, 50.0);
  for (LinearRamp* ramp : {&leftDelayRamp_, &rightDelayRamp_, &channelOffsetRamp_, &sideOffsetRamp_, &foldRamp_})
    ramp->prepare(sampleRate_, 20.0);
  // Holds 40 ms plus 4 samples, 1924 at 48 kHz, against a longest offset of 30 ms or 1440 samples.
  for (DelayLine& line : delayLines_) line.prepare(int(std::ceil(sampleRate_ * 0.04)) + 4);
  // Comes last because the reset reads the new rate and fade length and snaps the prepared ramps.
  reset();
}

void Stereo::reset() {
  for (DelayLine& line : delayLines_) line.clear();
  for (auto& signal : crossoverStates_)
    for (SvfState& s : signal) s = {};
  crossoverPrimed_ = sidePrimed_ = false;
  samplesSinceFlush_ = 0;
  applySettings(readSettings());
}

void Stereo::flushStates() {
  for (auto& signal : crossoverStates_)
    for (SvfState& s : signal) {
      s.s1 = flushTiny(s.s1);
      s.s2 = flushTiny(s.s2);
    }
}

void Stereo::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  if (numChannels < 2 || numSamples < 1) return;
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int, int length) { processPiece(stretch, length); }, [&] { reset(); });
}

void Stereo::processPiece(float* const* channels, int numSamples) {
  const StereoSettings s = readSettings();
  spreadRamp_.setTarget(s.width);
  balanceSmoother_.setTarget(s.balance);
  foldRamp_.setTarget(s.fold);
  leftDelayRamp_.setTarget(s.leftDelay);
  rightDelayRamp_.setTarget(s.rightDelay);
  channelOffsetRamp_.setTarget(s.channelOffset);
  sideOffsetRamp_.setTarget(s.sideOffset);
  // While the filter is fully out, a new frequency is taken at once, so it fades in at the right
  // place instead of sweeping from an old one. Switching off leaves the frequency alone, and the
  // fade-out keeps its current crossover.
  if (s.monoEnabled) {
    if (monoRamp_.value > 0.0f || running(monoRamp_)) {
      monoFreqSmoother_.setTarget(s.monoFreq);
    } else {
      monoFreqSmoother_.snap(s.monoFreq);
      crossover_ = butterworthLowpass(sampleRate_, monoFreqSmoother_.linearValue);
    }
    monoRamp_.setTarget(1.0f);
  } else {
    monoRamp_.setTarget(0.0f);
  }
  if (s.offsetSamples != requestedDelay_) {
    requestedDelay_ = s.offsetSamples;
    samplesSinceChange_ = 0;
  }
  // The side offset is tested against zero in both directions because the right side gives a
  // negative value.
  const bool delayActive = channelOffsetRamp_.value > 0.0f || running(channelOffsetRamp_) ||
                           sideOffsetRamp_.value != 0.0f || running(sideOffsetRamp_);

  float* left = channels[0];
  float* right = channels[1];
  // The fold law and the delayed side are not tested here: at zero balance and zero offset they
  // cannot affect the output. Samples then pass bit for bit.
  const bool neutral = !delayActive && !running(spreadRamp_) && spreadRamp_.value == 1.0f && !balanceSmoother_.moving &&
                       balanceSmoother_.value == 0.0f && !running(monoRamp_) && monoRamp_.value == 0.0f;
  if (neutral) {
    for (int i = 0; i < numSamples; ++i) {
      delayLines_[0].push(left[i]);
      delayLines_[1].push(right[i]);
    }
    leftDelayRamp_.snap(leftDelayRamp_.target);
    rightDelayRamp_.snap(rightDelayRamp_.target);
    foldRamp_.snap(foldRamp_.target);
    // No delayed signal is heard here, so a new delay needs no crossfade.
    currentDelay_ = nextDelay_ = requestedDelay_;
    crossfading_ = false;
    // The filters get no input on this path, so their states go stale and must be cleared before
    // their next use.
    crossoverPrimed_ = sidePrimed_ = false;
    samplesSinceChange_ = std::min(samplesSinceChange_ + numSamples, crossfadeLength_);
    samplesSinceFlush_ = (samplesSinceFlush_ + numSamples) % 64;
    return;
  }

  const auto split = [&](Signal signal, float x) { return linkwitzRileySplit(crossover_, crossoverStates_[signal], x); };
  for (int i = 0; i < numSamples; ++i) {
    if (++samplesSinceFlush_ >= 64) {
      samplesSinceFlush_ = 0;
      flushStates();
    }
    float l = left[i];
    float r = right[i];
    delayLines_[0].push(l);
    delayLines_[1].push(r);

    // A difference above 0.05 ms (2.4 samples at 48 kHz) starts a crossfade at once; a smaller one
    // waits until the request has held still for a full fade length. This keeps a slow sweep from
    // starting a fade for every tiny step. A request made during a fade waits for its end.
    if (!crossfading_) {
      const double change = std::fabs(requestedDelay_ - currentDelay_);
      if (change > 0.00005 * sampleRate_ || (change > 0.0 && samplesSinceChange_ >= crossfadeLength_)) {
        if (delayActive) {
          nextDelay_ = requestedDelay_;
          crossfading_ = true;
          crossfadeCount_ = 0;
        } else {
          currentDelay_ = requestedDelay_;
        }
      }
    }
    samplesSinceChange_ = std::min(samplesSinceChange_ + 1, crossfadeLength_);

    const float c = channelOffsetRamp_.next();
    const float dl = leftDelayRamp_.next();
    const float dr = rightDelayRamp_.next();
    const float sideOffset = sideOffsetRamp_.next();
    const float f = monoRamp_.next();
    const float w = spreadRamp_.next();
    if (monoFreqSmoother_.moving) crossover_ = butterworthLowpass(sampleRate_, monoFreqSmoother_.next());

    float delayedL = 0.0f, delayedR = 0.0f;
    if (c != 0.0f || sideOffset != 0.0f) {
      delayedL = readDelay(0, currentDelay_);
      delayedR = readDelay(1, currentDelay_);
      if (crossfading_) {
        // Reaches exactly 1 on the last step, 960 / 960 at 48 kHz, so handing over to the new
        // delay causes no jump.
        const float x = float(crossfadeCount_ + 1) / float(crossfadeLength_);
        const float j = x * x * (3.0f - 2.0f * x);
        delayedL = j * readDelay(0, nextDelay_) + (1.0f - j) * delayedL;
        delayedR = j * readDelay(1, nextDelay_) + (1.0f - j) * delayedR;
      }
    }
    // Counts even when the delayed reads are skipped, so a started fade still finishes.
    if (crossfading_ && ++crossfadeCount_ >= crossfadeLength_) {
      currentDelay_ = nextDelay_;
      crossfading_ = false;
    }

    if (c != 0.0f) {
      float l1 = (1.0f - dl) * l + dl * delayedL;
      float r1 = (1.0f - dr) * r + dr * delayedR;
      // With low mono active just the highs are delayed. Lows stay undelayed on both sides, as
      // mixing them with a shifted copy would cancel some frequencies. The undelayed channel is
      // split and rejoined too, so both sides get the same crossover phase.
      if (f != 0.0f) {
        if (!crossoverPrimed_) {
          for (Signal signal : {kLeft, kRight, kDelayedLeft, kDelayedRight})
            for (SvfState& st : crossoverStates_[signal]) st = {};
          crossoverPrimed_ = true;
        }
        const LinkwitzRileyOutputs bandsL = split(kLeft, l);
        const LinkwitzRileyOutputs bandsR = split(kRight, r);
        const float highDL = split(kDelayedLeft, delayedL).high;
        const float highDR = split(kDelayedRight, delayedR).high;
        l1 = f * (bandsL.low + (1.0f - dl) * bandsL.high + dl * highDL) + (1.0f - f) * l1;
        r1 = f * (bandsR.low + (1.0f - dr) * bandsR.high + dr * highDR) + (1.0f - f) * r1;
      } else {
        crossoverPrimed_ = false;
      }
      l = (1.0f - c) * l + c * l1;
      r = (1.0f - c) * r + c * r1;
    } else {
      crossoverPrimed_ = false;
    }

    if (w != 1.0f || f != 0.0f || sideOffset != 0.0f) {
      float side = (l - r) / 2.0f;
      // The delayed sum goes into the side alone, so left plus right is unchanged by it at this
      // stage. It is added before the filter, which therefore removes its lows as well.
      if (sideOffset != 0.0f) side += (delayedL + delayedR) * sideOffset / 2.0f;
      if (f != 0.0f) {
        // Clearing on entry keeps leftovers from an earlier use out of the signal.
        if (!sidePrimed_) {
          for (SvfState& st : crossoverStates_[kSide]) st = {};
          sidePrimed_ = true;
        }
        side = (1.0f - f) * side + f * split(kSide, side).high;
      } else {
        sidePrimed_ = false;
      }
      const float mid = (l + r) / 2.0f;
      l = mid + w * side;
      r = mid - w * side;
    } else {
      sidePrimed_ = false;
    }

    const float balance = balanceSmoother_.next();
    const float fold = foldRamp_.next();
    // The trigonometry is repeated just when a smoothed value has moved since the last update.
    if (balance != lastBalance_ || fold != lastFold_) updateBalanceGains(balance, fold);
    if (balance != 0.0f) {
      // Both results are computed from the old pair before either is overwritten, since each may
      // need the other channel.
      const float newL = l * gainLL_ + r * gainLR_;
      const float newR = r * gainRR_ + l * gainRL_;
      l = newL;
      r = newR;
    }
    left[i] = l;
    right[i] = r;
  }
}

}  // namespace tso
