#pragma once
// "tso.brake": the turntable stop. While engaged the sound slows to a standstill along a curve (or
// spins backwards), dulls and fades as it slows and stays silent while stopped; on release it spins
// back up and crossfades to the live signal, or crossfades at once. A depth trigger sets the speed
// continuously; starts can wait for the beat grid. The last 10.5 s of input are kept in two lines.
#include <cstdint>

#include "effects/modules/dsp/delay_line.h"
#include "effects/modules/module.h"

namespace tso {

class Brake : public Module {
 public:
  enum Param {
    kEngage = 0, kBrakeTime, kBrakeBeats, kBrakeClock, kBrakeShape, kRestartTime, kFade, kDarken, kTriggerMode,
    kTriggerPoint, kQuantizeStart, kDirection, kSpinSpeed,
  };
  enum class State : std::int32_t { Idle = 0, Braking = 1, Stopped = 2, Restarting = 3, CatchUp = 4, Depth = 5 };

  Brake();

  std::string_view id() const override { return "tso.brake"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Brake"; }
  int category() const override { return int(ModuleCategory::Time); }
  double tailSeconds() const override;
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  State state() const { return state_; }
  double speed() const { return speed_; }

 private:
  static double clampedTempo(double bpm);
  double shapeExponent() const;
  void startBrake();
  void release();
  float readDelayed(int channel, double delay) const;
  void processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport);

  std::int32_t flushCounter_ = 0;
  double sampleRate_ = 48000.0;
  DelayLine lines_[2];
  float darkState_[2] = {0.0f, 0.0f};
  float darkCoeff_ = 0.5f;
  std::int32_t darkCounter_ = 0;
  bool capture_ = false;
  State state_ = State::Idle;
  double speed_ = 1.0;
  double offset_ = 0.0;
  double progress_ = 0.0;
  double startSpeed_ = 1.0;
  double shapeExp_ = 1.0;
  bool backSpin_ = false;
  double spinSpeed_ = 3.0;
  float xfade_ = 1.0f;
  float xfadeTarget_ = 1.0f;
  float xfadeStep_ = 0.0f;
  float level_ = 1.0f;
  float levelTarget_ = 1.0f;
  float levelStep_ = 0.0f;
  bool gate_ = false;
  bool latched_ = false;
  std::int64_t pending_ = -1;
  // The clamped tempo of the most recent block, for the tail in beats.
  double lastBpm_ = 120.0;
};

}  // namespace tso
