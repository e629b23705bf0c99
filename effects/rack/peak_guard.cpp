/*
 * For each sample, recovers the gain, lowers it if the louder of up to two channels would pass the
 * ceiling, and applies the same gain to both; the status is written once per call.
 */
#include "effects/rack/peak_guard.h"

#include <algorithm>
#include <cmath>

#include "effects/modules/dsp/rounding.h"

namespace tso {

void PeakGuard::prepare(double sampleRate, float ceilingDb) {
  releaseCoefficient_ = float(std::exp(-1.0 / (sampleRate * 0.08)));
  holdSamples_ = std::max(roundHalfAway(sampleRate * 0.02), 0);
  gain_ = 1.0f;
  holdCounter_ = 0;
  ceiling_ = std::pow(10.0f, std::min(0.0f, ceilingDb) * 0.05f);
}

void PeakGuard::release() {
  gain_ = 1.0f;
  holdCounter_ = 0;
  status_.active.store(false, std::memory_order_relaxed);
}

void PeakGuard::process(float* const* channels, int channelCount, int frames) {
  const int count = std::min(channelCount, 2);
  float lowest = 1.0f;
  std::int32_t engagements = 0;
  for (int i = 0; i < frames; ++i) {
    float peak = 0.0f;
    for (int c = 0; c < count; ++c) peak = std::max(peak, std::fabs(channels[c][i]));
    if (gain_ < 1.0f) {
      // Recovery comes before the peak test, so the raised gain is itself checked.
      if (holdCounter_ > 0) {
        --holdCounter_;
      } else {
        gain_ = 1.0f - (1.0f - gain_) * releaseCoefficient_;
        if (1.0f - gain_ < 1e-6f) gain_ = 1.0f;
      }
    }
    if (peak * gain_ > ceiling_) {
      // Only a drop from unity counts; deeper drops during hold or release belong to the same
      // engagement.
      if (gain_ == 1.0f) ++engagements;
      holdCounter_ = holdSamples_;
      // A peak of 2 under a ceiling of 1 gives 0.5.
      gain_ = ceiling_ / peak;
    }
    lowest = std::min(lowest, gain_);
    if (gain_ != 1.0f)
      for (int c = 0; c < count; ++c) channels[c][i] = std::clamp(channels[c][i] * gain_, -ceiling_, ceiling_);
  }
  if (lowest < 1.0f) {
    float seen = status_.lowestGain.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so a lower value stored meanwhile is kept.
    while (lowest < seen && !status_.lowestGain.compare_exchange_weak(seen, lowest, std::memory_order_relaxed)) {
    }
  }
  if (engagements > 0) status_.engageCount.fetch_add(engagements, std::memory_order_relaxed);
  status_.active.store(gain_ < 1.0f, std::memory_order_relaxed);
}

}  // namespace tso
