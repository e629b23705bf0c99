#pragma once
// "tso.toneeq": an eight-band equaliser of cascaded state-variable sections. Each band has a type
// (bell, shelves, cuts, notch, tilt), frequency, gain, Q, one to four sections, a channel mode
// (both, mid, side) and can follow a global shift in octaves; a global depth scales every gain and
// an output gain follows. Moves are smoothed per sample and bands redesigned only while something
// moves; a change of type, steepness or channel mode fades the band out, switches, and fades in.
#include <cstdint>
#include <vector>

#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/svf.h"
#include "effects/modules/module.h"

namespace tso {

struct EqBandDesign {
  std::int32_t type = 0;
  std::int32_t sections = 1;
  double frequency = 1000.0;
  double q = 0.71;
  double gainDb = 0.0;
};

struct ToneEqBand {
  static constexpr int kMaxSections = 4;
  struct Config {
    std::int32_t type = 0;
    std::int32_t sections = 1;
    std::int32_t channel = 0;
    bool operator==(const Config&) const = default;
  };

  Config applied;
  Config requested;
  float fade = 0.0f;
  OnePoleSmoother freqSmoother;    // log2 Hz
  OnePoleSmoother gainSmoother;    // dB
  OnePoleSmoother qSmoother;       // log2 Q
  OnePoleSmoother followSmoother;  // 0 or 1
  SvfCoeffs sections[kMaxSections];
  SvfState states[kMaxSections][2];
  std::int32_t designedSections = 0;
  bool dirty = true;
};

class ToneEq : public Module {
 public:
  static constexpr int kBands = 8;
  enum Type { kOff = 0, kBell, kLowShelf, kHighShelf, kLowCut, kHighCut, kNotch, kTilt };
  enum Global { kShift = 0, kDepth = 1, kOut = 2, kFirstBandRow = 3, kRowsPerBand = 7 };
  enum BandRow { kKind = 0, kFreq, kGain, kQ, kSteep, kChan, kFollow };

  ToneEq();

  std::string_view id() const override { return "tso.toneeq"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Tone EQ"; }
  int category() const override { return int(ModuleCategory::Filter); }
  int variantClass() const override { return 1; }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  // The sections of a band request at a rate; 0 for "off" or an unknown type.
  static int designSections(const EqBandDesign& request, double sampleRate, SvfCoeffs out[ToneEqBand::kMaxSections]);
  static SvfCoeffs designMatchedBell(double sampleRate, double frequency, double q, double gainDb);

 private:
  static bool isGainType(int type) { return type == kBell || type == kLowShelf || type == kHighShelf || type == kTilt; }
  float bandParam(int band, BandRow row) const { return paramValue(kFirstBandRow + kRowsPerBand * band + row); }
  ToneEqBand::Config readBandConfig(int band) const;
  void updateBandTargets(int band);
  void snapBand(ToneEqBand& band);
  void designBand(ToneEqBand& band, int sample);
  void processBand(int index, float* left, float* right, int numSamples);
  void processSubBlock(float* const* channels, int numChannels, int offset, int numSamples);
  void flushStates();

  std::int32_t samplesSinceFlush_ = 0;
  double sampleRate_ = 48000.0;
  std::int32_t maxBlock_ = 0;
  float fadeStep_ = 1.0f;
  OnePoleSmoother shiftSmoother_;
  LinearRamp depthRamp_;
  LinearRamp outputRamp_;
  bool shiftMoving_ = false;
  bool depthMoving_ = false;
  std::vector<float> shiftPerSample_;
  std::vector<float> depthPerSample_;
  ToneEqBand bands_[kBands];
};

}  // namespace tso
