/*
 * Declares a Module that owns its DynamicsProcessor by value and can express its parameters as one
 * DynamicsSettings value.
 */
#pragma once
// "tso.compressor": a feed-forward compressor over the DynamicsProcessor.
#include "effects/modules/dynamics_processor.h"
#include "effects/modules/module.h"

namespace tso {

class Compressor : public Module {
 public:
  // Numbered by position, from 0 up to kBlend at 11; a name inserted in the middle renumbers those
  // after it.
  enum Param {
    kThreshold = 0, kRatio, kKnee, kAttack, kRelease, kDetector, kRmsWindow, kMakeup, kAutoMakeup,
    kAutoMakeupRef, kKeyHighPass, kBlend
  };

  Compressor();

  std::string_view id() const override { return "tso.compressor"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Compressor"; }
  int category() const override { return int(ModuleCategory::Dynamics); }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  // Const and returned by value, so a call changes neither the module nor processor_.
  DynamicsSettings makeSettings() const;

 private:
  DynamicsProcessor processor_;
};

}  // namespace tso
