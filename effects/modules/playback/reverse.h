#pragma once
// "tso.reverse": a tempo-synced reverser. It records its input continuously and divides time into
// slices on a beat grid; at every slice boundary a new player reads the recording backwards from
// that moment, so each slice plays the one before it reversed, with raised-cosine fades between
// slices. The grid follows the transport or runs free; a trigger mode decides when the reversed
// sound is heard and a tail mode whether a release waits for the next boundary.
#include <cstdint>

#include "effects/modules/dsp/delay_line.h"
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/module.h"

namespace tso {

class Reverse : public Module {
 public:
  enum Param {
    kSliceSelect = 0, kSliceSteps, kSlice1, kSlice2, kSlice3, kSlice4, kSlice5, kSlice6, kBalance, kSoften, kGridLock,
    kTailMode, kTriggerMode, kEngage,
  };

  Reverse();

  std::string_view id() const override { return "tso.reverse"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Reverse"; }
  int category() const override { return int(ModuleCategory::Time); }
  double tailSeconds() const override { return paramValue(kBalance) > 0.0f ? 4.0 : 0.0; }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  // The slice length in beats the grid uses now (after the 4-second fit).
  double sliceLengthBeats() const { return sliceBeats_; }
  int activePlayers() const;

 private:
  struct Player {
    bool active = false;
    double age = 0.0;
    double sinceStart = 0.0;
    double length = 0.0;
    double fadeIn = 0.0;
    double startFade = 0.0;
    bool fading = false;
    double fadePosition = 0.0;
    double fadeLength = 1.0;
  };

  double selectedSliceBeats();
  void updateWetTarget(bool atBoundary);
  void fadeOutAll(double length, double position);
  void startSlice(double offset, double bpm, bool offGrid);
  void boundaryStart(double offset, double bpm);
  void setPending(double beats);
  void processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport);

  double sampleRate_ = 48000.0;
  DelayLine history_[2];
  Player players_[3];
  LinearRamp wet_;
  double sliceBeats_ = 0.0;
  std::int64_t sliceIndex_ = 0;
  double pendingBeats_ = 0.0;
  double pendingBeat_ = 0.0;
  bool pendingOnBothGrids_ = false;
  bool started_ = false;
  double ownBeat_ = 0.0;
  std::int64_t recorded_ = 0;
  int selectedStep_ = -1;
  bool engageHeld_ = false;
  bool latch_ = false;
  bool oneShotArmed_ = false;
  bool oneShotPlaying_ = false;
  float balance_ = 0.0f;
};

}  // namespace tso
