/*
 * Multiplies the channels by the product of a level gain and a VCA factor, then silences
 * non-finite samples. A signal set through setSignal counts for one process call only, which takes
 * the pointer and clears it; without one the parameter value gives the target. While nothing
 * glides and no signal is set, one constant factor serves the whole block. Otherwise the factor is
 * worked out per sample and shared by the channels.
 */
#include "effects/modules/utility/trim.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/modules/dsp/finite_guard.h"

namespace tso {

namespace {

constexpr std::array<ParamSpec, 2> kParams = {{
    {"level", "Level", "dB", ParamKind::Decibels, -60.0f, 12.0f, 0.0f, 1, {}},
    {"vca", "VCA", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 1, {}},
}};

// The bottom of the range is silence, not -60 dB.
float levelGain(float db) { return db <= -60.0f ? 0.0f : std::pow(10.0f, 0.05f * db); }

float clampVca(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

Trim::Trim() { loadDefaults(); }

std::span<const ParamSpec> Trim::params() const { return kParams; }

void Trim::prepare(double sampleRate, int) {
  // A negative or non-finite rate would make the VCA glide grow; it lands at once instead.
  const double rate = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 0.0;
  levelRamp_.prepare(rate, 20.0);
  vcaSmoother_.prepare(rate, 1.0, 0.000001f);
  reset();
}

void Trim::reset() {
  levelRamp_.snap(levelGain(paramValue(kLevel)));
  vcaSmoother_.snap(clampVca(paramValue(kVca)));
  levelSignal_ = nullptr;
  vcaSignal_ = nullptr;
}

bool Trim::acceptsSignal(int paramIndex) { return paramIndex == kLevel || paramIndex == kVca; }

void Trim::setSignal(int paramIndex, const float* values) {
  if (paramIndex == kLevel)
    levelSignal_ = values;
  else if (paramIndex == kVca)
    vcaSignal_ = values;
}

void Trim::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  const float* levelSignal = levelSignal_;
  const float* vcaSignal = vcaSignal_;
  // Cleared at once, so a block for which no signal is set goes back to the parameter instead of
  // reading an old buffer.
  levelSignal_ = nullptr;
  vcaSignal_ = nullptr;
  // A level of -6 dB, for example, gives the target 10^-0.3, about 0.501.
  if (levelSignal == nullptr) levelRamp_.setTarget(levelGain(paramValue(kLevel)));
  if (vcaSignal == nullptr) vcaSmoother_.setTarget(clampVca(paramValue(kVca)));

  if (levelSignal == nullptr && vcaSignal == nullptr && !levelRamp_.moving() && !vcaSmoother_.moving) {
    const float factor = vcaSmoother_.value * levelRamp_.value;
    if (factor != 1.0f)
      for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i) channels[c][i] *= factor;
  } else {
    for (int i = 0; i < numSamples; ++i) {
      // A level signal lands at once on each sample and leaves the ramp at its last value, from
      // which a later block without a signal glides on.
      if (levelSignal != nullptr)
        levelRamp_.snap(levelGain(levelSignal[i]));
      else
        levelRamp_.next();
      // The VCA signal only moves the target, so a jump in it is still smoothed.
      if (vcaSignal != nullptr) vcaSmoother_.setTarget(clampVca(vcaSignal[i]));
      vcaSmoother_.next();
      const float factor = vcaSmoother_.value * levelRamp_.value;
      for (int c = 0; c < numChannels; ++c) channels[c][i] *= factor;
    }
  }
  // The gain holds no signal state, so silencing a non-finite sample (input or overflow) suffices.
  for (int c = 0; c < numChannels; ++c) scrubNonFinite(channels[c], numSamples);
}

}  // namespace tso
