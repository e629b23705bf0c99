#pragma once
// "tso.chorus": two to eight voices read one delay line per channel at delays an oscillator
// modulates, panned with equal power. Layouts "classic", "rich" and "ensemble" differ in voices,
// pans, delay spread and modulation; four shapes drive them; four intensity presets replace the
// manual settings; the oscillator can follow the tempo. Voice parameters are computed every 8
// samples and interpolated in between; a new layout crossfades between two slots; after 50 ms of
// silence at zero amount the module sleeps.
#include <cstdint>

#include "effects/modules/dsp/delay_line.h"
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/svf.h"
#include "effects/modules/module.h"

namespace tso {

// One voice layout; the chorus keeps two, crossfading from one to the other.
struct ChorusLayout {
  static constexpr int kMaxVoices = 8;
  static constexpr int kMaxGroups = 4;

  struct Voice {
    std::int32_t side = -1;  // -1 left, +1 right, 0 centre
    float spread = 1.0f;
    double phaseOffset = 0.0;
    float delayFactor = 1.0f;
    std::int32_t group = 0;
    std::uint32_t seed = 0;
    float leftGain = 0.70710677f;
    float rightGain = 0.70710677f;
    double delayTarget = 0.0;  // smoothed, samples
    double delayStart = 0.0;
    double delayStep = 0.0;
    float leftStart = 0.0f, leftStep = 0.0f, rightStart = 0.0f, rightStep = 0.0f;
  };
  struct Group {
    float rateFactor = 1.0f;
    double phase = 0.0;
  };

  std::int32_t mode = 0;
  std::int32_t shape = 0;
  std::int32_t voiceCount = 0;
  std::int32_t groupCount = 0;
  bool valid = false;
  float panWidth = -1.0f;
  float gain = 0.0f;
  float gainTarget = 0.0f;
  Voice voices[kMaxVoices];
  Group groups[kMaxGroups];

  void build(int layoutMode, int count, int layoutShape);
  bool holds(int layoutMode, int count, int layoutShape) const {
    return valid && mode == layoutMode && voiceCount == count && shape == layoutShape;
  }
  bool audible() const { return valid && (gain > 0.0f || gainTarget > 0.0f); }
  void clearVoiceStates();
};

class Chorus : public Module {
 public:
  enum Param { kMode = 0, kAmount, kDepth, kDetune, kSpeed, kWidth, kVoices, kDelay, kShape, kLowCut, kTone, kCycle,
               kIntensity };

  struct Settings {
    float depthMs, speedHz, delayMs, widthPercent, detuneCents;
  };

  Chorus();

  std::string_view id() const override { return "tso.chorus"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Chorus"; }
  int category() const override { return int(ModuleCategory::Modulation); }
  int variantClass() const override { return paramValue(kMode) >= 1.5f ? 1 : 0; }
  double tailSeconds() const override;
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  Settings currentSettings() const;
  bool sleeping() const { return sleeping_; }
  double mainPhase() const { return phase_; }
  // The delay in samples that a voice of the active slot read at the last processed sample.
  double voiceDelay(int voice) const;
  int activeVoiceCount() const { return slots_[active_].voiceCount; }

  static float hashNoise(std::uint32_t seed, std::int64_t k);
  static float smoothNoise(std::uint32_t seed, double x);

 private:
  struct Choice {
    int mode, count, shape;
  };

  Choice layoutChoice() const;
  float lfo(int shape, double phase, std::uint32_t seed, double elapsed, double extra) const;
  double voiceDelaySamples(const ChorusLayout& slot, const ChorusLayout::Voice& voice) const;
  void deriveTickValues();
  void updateVoices(ChorusLayout& slot, float normalisation, bool snap);
  void updateFilters(bool lowCut, bool tone);
  void controlUpdate(double beatAtTickEnd, double beatsPerTick, bool playing);
  void clearSignal();
  void processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport);

  double sampleRate_ = 48000.0;
  double tempo_ = 120.0;
  DelayLine lines_[2];
  int lineLimit_ = 4804;
  SvfCoeffs lowCut_;
  SvfState lowCutState_[2];
  float toneCoeff_ = 0.5f;
  float toneState_[2] = {0.0f, 0.0f};
  LinearRamp amount_;
  OnePoleSmoother depth_, panWidth_, phaseWidth_, detune_;
  LogSmoother speed_, baseDelay_, lowCutHz_, toneHz_;
  ChorusLayout slots_[2];
  int active_ = 0;
  double phase_ = 0.0;
  bool resync_ = true;
  std::int64_t ticks_ = 0;
  int samplesLeft_ = 0;
  int flushCounter_ = 0;
  int idleCount_ = 0;
  int idleLimit_ = 2400;
  bool sleeping_ = false;
  bool justWoken_ = false;
  double delaySmoothing_ = 0.0;
  double phaseCorrection_ = 0.0;
  float slotFadeStep_ = 0.0f;
  // Values derived at each tick: elapsed seconds, base delay and depth in seconds, detune ratio.
  double elapsed_ = 0.0, baseSeconds_ = 0.0, depthSeconds_ = 0.0, detuneRatio_ = 0.0;
};

}  // namespace tso
