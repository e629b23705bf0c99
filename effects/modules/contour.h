/*
 * Declares a Module that owns its DynamicsProcessor by value and can express its upper and lower
 * controls together as one DynamicsSettings value.
 */
#pragma once
// "tso.contour": a two-sided dynamics shaper (squash above, lift or expand below) over the
// DynamicsProcessor.
#include "effects/modules/dynamics_processor.h"
#include "effects/modules/module.h"

namespace tso {

class Contour : public Module {
 public:
  // Numbered by position, from 0 up to kTime at 17; a name inserted in the middle renumbers those
  // after it.
  enum Param {
    kDrive = 0, kUpperLevel, kUpperRatio, kLowerLevel, kLowerMode, kLowerRatio, kLiftMax, kLiftFloor,
    kExpandRange, kKnee, kAttack, kRelease, kReleaseShape, kDetector, kOutput, kBlend, kAmount, kTime
  };

  Contour();

  std::string_view id() const override { return "tso.contour"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Contour"; }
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
