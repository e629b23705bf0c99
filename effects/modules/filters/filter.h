#pragma once
// "tso.filter": a stereo multimode filter of state-variable sections. Mode "dj" is the one-knob DJ
// filter; modes 1-6 are low-pass, high-pass, band-pass, bell, all-pass chain and notch, optionally
// oversampled with a saturating last section. Structural changes crossfade between two engines.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/filters/filter_engine.h"
#include "effects/modules/module.h"

namespace tso {

class Filter : public Module {
 public:
  enum Param {
    kMode = 0, kSweep, kFreq, kQ, kGain, kSlopeLp, kSlopeHp, kLpFloor, kLpTop, kHpFloor, kHpTop, kCurve, kResoComp,
    kCharacter, kDrive, kAsym, kModQFollow, kStages, kModOct
  };

  Filter();

  std::string_view id() const override { return "tso.filter"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Filter"; }
  int category() const override { return int(ModuleCategory::Filter); }
  int variantClass() const override;
  int latencySamples() const override { return latency_.load(std::memory_order_relaxed); }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  FilterLayout makeLayout() const;

 private:
  void retarget();
  bool moving() const;
  void controlStep();
  FilterControls makeControls() const;
  void processChunk(float* const* channels, int numChannels, int offset, int length);

  // log2 of a glide's value, worked out again only when the value has moved.
  struct Log2Memo {
    float of = std::numeric_limits<float>::quiet_NaN();
    float log2 = 0.0f;
    float operator()(float x) {
      if (!(x == of)) {
        of = x;
        log2 = std::log2(x);
      }
      return log2;
    }
  };

  double sampleRate_ = 48000.0;
  std::int32_t maxBlock_ = 512;
  std::atomic<int> latency_{0};
  OnePoleSmoother sweepGlide_, gainGlide_, resoCompGlide_, curveGlide_, driveGlide_, asymGlide_;
  LogSmoother freqGlide_, qGlide_, lpFloorGlide_, lpTopGlide_, hpFloorGlide_, hpTopGlide_;
  mutable Log2Memo freqLog2_, qLog2_, lpFloorLog2_, lpTopLog2_, hpFloorLog2_, hpTopLog2_;
  float modCurrent_ = 0.0f;
  float modTarget_ = 0.0f;
  float modStep_ = 0.0f;
  std::int32_t modRampLength_ = 1;
  std::int32_t modRemaining_ = 0;
  std::vector<FilterControls> controls_;
  FilterEngine engines_[2];
  std::int32_t activeEngine_ = 0;
  bool crossfading_ = false;
  std::int32_t crossfadePos_ = 0;
  std::int32_t crossfadeLength_ = 1;
  std::vector<float> scratch_[4];
};

}  // namespace tso
