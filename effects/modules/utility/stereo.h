#pragma once
// "tso.stereo": shapes the stereo image: width (mid/side), balance with two pan laws, a mono-below
// crossover that makes the low band mono, and a short offset (up to 30 ms) that delays one channel
// or feeds a delayed copy into the side. Every setting is smoothed; offset changes crossfade between
// two read positions. With fewer than two channels it does nothing.
#include <cstdint>

#include "effects/modules/dsp/delay_line.h"
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/svf.h"
#include "effects/modules/module.h"

namespace tso {

struct StereoSettings {
  float width = 1.0f;
  float balance = 0.0f;
  float fold = 0.0f;
  bool monoEnabled = false;
  float monoFreq = 20.0f;
  float leftDelay = 0.0f;
  float rightDelay = 0.0f;
  float channelOffset = 0.0f;
  float sideOffset = 0.0f;
  double offsetSamples = 0.0;
};

class Stereo : public Module {
 public:
  enum Param { kSpread = 0, kBalance, kPanLaw, kMonoBelow, kOffsetSide, kOffsetMs, kOffsetMode };

  Stereo();

  std::string_view id() const override { return "tso.stereo"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Stereo"; }
  int category() const override { return int(ModuleCategory::Space); }
  double tailSeconds() const override;
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  StereoSettings readSettings() const;

 private:
  enum Signal { kLeft = 0, kRight, kDelayedLeft, kDelayedRight, kSide, kSignals };

  void applySettings(const StereoSettings& s);
  float readDelay(int channel, double delay) const;
  void updateBalanceGains(float balance, float fold);
  void flushStates();
  void processPiece(float* const* channels, int numSamples);

  std::int32_t samplesSinceFlush_ = 0;
  double sampleRate_ = 48000.0;
  std::int32_t crossfadeLength_ = 960;
  LinearRamp spreadRamp_;
  OnePoleSmoother balanceSmoother_;
  LogSmoother monoFreqSmoother_;
  LinearRamp monoRamp_, leftDelayRamp_, rightDelayRamp_, channelOffsetRamp_, sideOffsetRamp_, foldRamp_;
  float lastBalance_ = 0.0f, lastFold_ = 0.0f;
  float gainLL_ = 1.0f, gainLR_ = 0.0f, gainRR_ = 1.0f, gainRL_ = 0.0f;
  SvfCoeffs crossover_ = butterworthLowpass(48000.0, 100.0);
  SvfState crossoverStates_[kSignals][3];
  bool crossoverPrimed_ = false, sidePrimed_ = false;
  DelayLine delayLines_[2];
  double currentDelay_ = 0.0, nextDelay_ = 0.0, requestedDelay_ = 0.0;
  std::int32_t crossfadeCount_ = 0;
  std::int32_t samplesSinceChange_ = 0;
  bool crossfading_ = false;
};

}  // namespace tso
