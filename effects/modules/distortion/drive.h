/*
 * Holds the state of a saturator in two layers: smoothed parameters, fades and path flags are
 * shared by the channels, while ChannelState keeps the signal history of each one. The static
 * functions depend only on their arguments, so the level table can be measured with the same
 * shaper that processes audio. prepare has to run before process does any work, because table_ is
 * null until then.
 */
#pragma once
// "tso.drive": saturation through one of four anti-aliased curves, directly or twice oversampled,
// with crossfades on every curve or oversampling change, a pre low cut, asymmetry, a tone low-pass,
// level compensation measured once per process on pink noise, punch, a time-aligned dry/wet amount,
// a DC blocker and a latency-compensated bypass.
#include <array>
#include <atomic>
#include <cstdint>

#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/svf.h"
#include "effects/modules/module.h"

namespace tso {

class Drive : public Module {
 public:
  // Indexes the parameter table, so the order must match its rows.
  enum Param { kMode = 0, kDrive, kMix, kAsymmetry, kAutoGain, kPunch, kTone, kOutput, kQuality, kPreHighPass };
  // The values also select the rows of the level table.
  enum Curve { kSoft = 0, kCrunch = 1, kHard = 2, kFold = 3 };
  enum Quality { kAuto = 0, kEco = 1, kHigh = 2 };

  // One entry per whole dB from 0 to 36, both ends included.
  static constexpr int kDriveSteps = 37;
  using LevelTable = std::array<std::array<float, kDriveSteps>, 4>;

  Drive();

  std::string_view id() const override { return "tso.drive"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Drive"; }
  int category() const override { return int(ModuleCategory::Distortion); }
  int variantClass() const override { return 1; }
  // Atomic because a host may ask for the latency on another thread while process resets. Relaxed
  // order is enough, as no other data is published with it.
  int latencySamples() const override { return latency_.load(std::memory_order_relaxed); }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  // The level compensation table in dB, built once per process on first use.
  static const LevelTable& levelTable();
  // a is the current input, b the previous one and c the scale of the negative half in crunch.
  static double shapeAdaa(int curve, double a, double b, double c);
  static double curveValue(int curve, double x, double c);
  static bool chooseOversampling(int curve, float driveDb, int quality, bool lastDecision);

 private:
  // Three all-pass sections in series, with the last input and output of each.
  struct AllpassChain {
    float in[3] = {};
    float out[3] = {};
    float process(float x, const float* coeffs);
    void fill(float v);
  };

  struct ChannelState {
    SvfState lowCut;
    float lastRaw = 0.0f;
    // The last input after drive and before shaping. It is double because the shaper divides by
    // differences of successive inputs.
    double lastDriven = 0.0;
    double lastPhase1 = 0.0;
    float lastDryPhase1In = 0.0f;
    AllpassChain wetUpA, wetUpB, dryUpA, dryUpB, wetDownA, wetDownB, dryDownA, dryDownB;
    float lastWetPhase1Out = 0.0f;
    float lastDryPhase1Out = 0.0f;
    float tone = 0.0f;
    float dcIn = 0.0f;
    float dcOut = 0.0f;
    // Both rings are written at ringPosition_, the same index as latencyRing_, and their length of
    // 4 lets a mask of 3 wrap it.
    float wetRing[4] = {};
    float dryRing[4] = {};
  };

  static LevelTable buildLevelTable();

  double shape(double x, double previousX, double asymmetry, double previousAsymmetry) const;
  double shapeOne(int curve, double x, double previousX, double asymmetry, double previousAsymmetry) const;
  float levelCompensationDb(float driveDb) const;
  void activate();
  void startOversampledPath();
  void startDirectPath();
  void flushDenormals();
  void updateLowCut();
  void updateTone();
  void processPiece(float* const* channels, int numChannels, int numSamples);

  double sampleRate_ = 48000.0;
  std::atomic<int> latency_{3};
  int compensationDelay_ = 2;
  // The quality at the last reset; process compares it with the parameter to notice eco being
  // entered or left.
  int latencyQuality_ = kAuto;
  OnePoleSmoother driveDb_, outputDb_;
  LinearRamp amount_, asymmetry_, autoLevel_, punch_;
  LogSmoother tone_, lowCut_;
  LinearRamp activeFade_, curveFade_, oversamplingFade_;
  int curveInUse_ = kSoft;
  int curveTarget_ = kSoft;
  bool crossfading_ = false;
  bool oversamplingDecision_ = false;
  // Both flags are true only during an oversampling crossfade. At least one must be set while
  // active, or there would be no wet signal.
  bool oversampledRunning_ = false;
  bool directRunning_ = true;
  bool active_ = true;
  double previousAsymmetryDirect_ = 0.0;
  double previousAsymmetryOversampled_ = 0.0;
  double negativeScale_ = 1.0;
  float toneCoeff_ = 0.0f;
  SvfCoeffs lowCutCoeffs_;
  float toneAmount_ = 0.0f;
  float lowCutAmount_ = 0.0f;
  float dcPole_ = 0.0f;
  float dcGain_ = 1.0f;
  float energyRise_ = 0.0f;
  float energyFall_ = 0.0f;
  float dryEnergy_ = 0.0f;
  float wetEnergy_ = 0.0f;
  int ringPosition_ = 0;
  int sampleCounter_ = 0;
  float latencyRing_[2][4] = {};
  ChannelState state_[2];
  // Points to the table shared by all instances, which is never freed by them.
  const LevelTable* table_ = nullptr;
};

}  // namespace tso
