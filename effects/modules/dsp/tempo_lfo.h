#pragma once
// The low-frequency oscillator of the flanger and the phaser: locked to the song position (one cycle
// every so many beats, its phase a function of the transport, so every instance agrees) or free at
// a rate in Hz. Steps between blocks (new settings, tempo or position jumps) are cancelled and faded
// out by a decaying correction, on top of a short output smoother. Allocates nothing.
#include <cstdint>

#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/transport.h"

namespace tso {

struct TempoLfoSettings {
  double cycleBeats = 1.0;   // cycle length in beats; 0 or less selects the free rate
  std::int32_t shape = 0;    // 0 sine, 1 triangle, 2 rising ramp, 3 falling ramp, 4 exponential
  double startPhase = 0.0;   // in cycles
  bool invert = false;
  bool retrigger = false;
};

class TempoLfo {
 public:
  void prepare(double sampleRate, double smoothMs, double jumpFadeMs, double rateGlideMs);
  void resetRate(float rateHz);
  // Once at the start of every block, before its steps; phaseOffset (cycles) is the second
  // output's offset, used here for its jump correction.
  void setBlock(const Transport& transport, const TempoLfoSettings& settings, float rateHz, float phaseOffset);
  // Once per sample: both outputs, each in [0, 1].
  void step(float phaseOffset, float out[2]);

  // The value of a shape at a phase, inverted on request (exposed for tests).
  static float shapeValue(double phase, int shape, bool invert);

 private:
  double currentPhase() const;
  void clearRunningState();

  double sampleRate_ = 48000.0;
  TempoLfoSettings settings_;
  LogSmoother rateGlide_;
  bool synced_ = false;
  double cycleBeats_ = 1.0;
  double blockBeat_ = 0.0;
  double beatsPerSample_ = 0.0;
  double anchorBeat_ = 0.0;
  double freePhase_ = 0.0;
  bool lastRetrigger_ = false;
  bool initialized_ = false;
  std::int32_t sampleIndex_ = 0;
  float smoothCoeff_ = 1.0f;
  float jumpDecay_ = 0.0f;
  float jumpOffset_[2] = {0.0f, 0.0f};
  float smoothed_[2] = {0.0f, 0.0f};
};

}  // namespace tso
