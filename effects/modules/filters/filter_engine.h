#pragma once
// One complete filter of the "tso.filter" module; the module holds two and crossfades between them
// when the structure changes.
#include <cstdint>
#include <memory>

#include <juce_dsp/juce_dsp.h>

#include "effects/modules/dsp/svf.h"

namespace tso {

// The per-sample controls of the filter, as the module's glides give them.
struct FilterControls {
  float sweep = 0.0f;
  float log2Freq = 0.0f;
  float log2Q = 0.0f;
  float gainDb = 0.0f;
  float resoComp = 0.0f;
  float driveDb = 0.0f;
  float asym = 0.0f;
  float modOct = 0.0f;
  float qFollow = 0.0f;
  float log2LpFloor = 0.0f;
  float log2LpTop = 0.0f;
  float log2HpFloor = 0.0f;
  float log2HpTop = 0.0f;
  float curve = 1.0f;
};

enum class FilterMode : std::int32_t { Dj = 0, Lowpass, Highpass, Bandpass, Bell, Allpass, Notch };
enum class FilterCharacter : std::int32_t { Clean = 0, Warm, Edge };

// The structural configuration; changing it crossfades to a freshly configured engine.
struct FilterLayout {
  FilterMode mode = FilterMode::Dj;
  std::int32_t lpSections = 2;
  std::int32_t hpSections = 2;
  FilterCharacter character = FilterCharacter::Clean;
  std::int32_t stages = 1;
  bool operator==(const FilterLayout&) const = default;
};

// The saturating section's gains and shaper settings.
struct DriveSettings {
  float outputGain = 1.0f;
  float driveGain = 1.0f;
  float preMix = 0.0f;
  float bias = 0.0f;
  float biasOffset = 0.0f;
  float restSlope = 1.0f;
};

// Whether the layout filters through the oversampled, saturating path.
bool usesOversampling(const FilterLayout& layout);

class FilterEngine {
 public:
  static constexpr int kMaxDelay = 16;

  FilterEngine();
  ~FilterEngine();

  void prepare(double sampleRate, int maxBlock);
  void configure(const FilterLayout& layout, int moduleLatency, const FilterControls& controls);
  void process(float* const* channels, int numChannels, int numSamples, const FilterControls* controls, bool perSample);

  // Raises the compensation delay so that this engine lines up with a larger module latency; the
  // added samples repeat the last output, so the stream stays continuous.
  void raiseModuleLatency(int moduleLatency);

  const FilterLayout& layout() const { return layout_; }
  int oversamplerLatency() const { return oversamplerLatency_; }
  int ownLatency() const { return usesOversampling(layout_) ? oversamplerLatency_ : 0; }

 private:
  struct DrivenState {
    float s1 = 0.0f;
    float s2 = 0.0f;
    float lastIn = 0.0f;
    float lastOut = 0.0f;
  };
  struct DcState {
    float x1 = 0.0f;
    float y1 = 0.0f;
  };
  struct CutoffAndQ {
    float fc;
    float q;
    float compensation;
  };

  CutoffAndQ cutoffAndQ(float exponent, const FilterControls& controls) const;
  void computeCoefficients(const FilterControls& controls, double coefficientRate);
  float djSide(bool lowpassSide, const FilterControls& controls);
  float shaper(float x) const;
  float drivenStep(const SvfCoeffs& c, DrivenState& s, float x) const;
  void processClean(float* const* channels, int numChannels, int offset, int length, const FilterControls* controls,
                    bool perSample);
  void processOversampled(float* const* channels, int numChannels, int offset, int length,
                          const FilterControls* controls, bool perSample);
  void processDj(float* const* channels, int numChannels, int offset, int length, const FilterControls* controls,
                 bool perSample);
  float cleanSample(int channel, float x);
  bool checkStates();
  void clearFilterStates();

  FilterLayout layout_;
  double sampleRate_ = 48000.0;
  std::int32_t maxBlock_ = 512;
  float rampStep_ = 1.0f;
  SvfState cascadeA_[2][3];
  SvfState cascadeB_[2][3];
  SvfState allpassChain_[2][16];
  DrivenState drivenSection_[2];
  float lpAmount_ = 0.0f;
  float hpAmount_ = 0.0f;
  bool lpActive_ = false;
  bool hpActive_ = false;
  bool primeLowpass_ = false;
  SvfCoeffs coeffs_[7];
  DriveSettings drive_;
  std::unique_ptr<juce::dsp::Oversampling<float>> oversampler_;
  std::int32_t oversamplerLatency_ = 0;
  float dcCoeff_ = 0.999f;
  float dcGain_ = 0.9995f;
  DcState dcState_[2];
  std::int32_t checkCounter_ = 0;
  std::int32_t delayLength_ = 0;
  float delayLines_[2][kMaxDelay] = {};
  std::int32_t delayIndex_ = 0;
  float lastOutput_[2] = {};
};

}  // namespace tso
