/*
 * Holds the gate's parameter indices and its running state. The thresholds, close coefficient,
 * phase step and hold length are derived from parameters during processing, while state, gain,
 * phase and counters carry over between blocks until a reset.
 */
#pragma once
// "tso.gate": a noise gate with a linked peak detector, open/close hysteresis, hold, a raised-cosine
// opening, an exponential close, a floor and an optional look-ahead delay (its latency).
#include <atomic>

#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/stereo_delay.h"
#include "effects/modules/module.h"

namespace tso {

class Gate : public Module {
 public:
  enum Param { kOpen = 0, kHysteresis, kAttack, kHold, kRelease, kFloor, kLookahead };

  Gate();

  std::string_view id() const override { return "tso.gate"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Gate"; }
  int category() const override { return int(ModuleCategory::Dynamics); }
  int latencySamples() const override { return latency_.load(std::memory_order_relaxed); }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

 private:
  // Closed covers the fade-out as well: the gain may still be above 0 and falling.
  enum class State { Closed = 0, Opening = 1, Open = 2 };

  int lookaheadSamples() const;
  void applyLookahead();
  void updateControl();
  void processPiece(float* const* channels, int numChannels, int numSamples);

  double sampleRate_ = 48000.0;
  StereoDelay delay_;
  // A copy of the delay in use, atomic so that latencySamples can be read from another thread;
  // applyLookahead writes both together.
  std::atomic<int> latency_{0};
  OnePoleSmoother openDb_, hysteresisDb_, floorGain_;
  LogSmoother closeTime_;
  State state_ = State::Closed;
  float gain_ = 0.0f;
  // Position in the opening curve from 0 to 1, meaningful only while Opening.
  float phase_ = 0.0f;
  float phaseStep_ = 1.0f;
  float closeCoeff_ = 0.0f;
  float openThreshold_ = 0.0f;
  float closeThreshold_ = 0.0f;
  int holdSamples_ = 0;
  int holdCounter_ = 0;
  int controlCounter_ = 0;
  int warmup_ = 0;
};

}  // namespace tso
