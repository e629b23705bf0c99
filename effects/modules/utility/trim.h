#pragma once
// "tso.trim": a gain stage with a level in dB and a linear VCA factor, both smoothed; the one module
// that takes per-sample parameter signals from the rack.
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/module.h"
#include "effects/modules/param_signal_input.h"

namespace tso {

class Trim : public Module, public ParamSignalInput {
 public:
  enum Param { kLevel = 0, kVca = 1 };

  Trim();

  std::string_view id() const override { return "tso.trim"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Trim"; }
  int category() const override { return int(ModuleCategory::Utility); }
  int variantClass() const override { return 0; }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  bool acceptsSignal(int paramIndex) override;
  void setSignal(int paramIndex, const float* values) override;

 private:
  LinearRamp levelRamp_;
  OnePoleSmoother vcaSmoother_;
  const float* levelSignal_ = nullptr;
  const float* vcaSignal_ = nullptr;
};

}  // namespace tso
