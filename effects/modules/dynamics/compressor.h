/*
 * Declares the compressor as a parameter table plus a mapping to processor settings; the audio
 * path is inherited from DynamicsModule.
 */
#pragma once
// "tso.compressor": a feed-forward compressor over the DynamicsProcessor.
#include "effects/modules/dynamics/dynamics_module.h"

namespace tso {

class Compressor : public DynamicsModule {
 public:
  // Same order as the rows of kParams in the source file, because the enumerators serve as
  // parameter indices.
  enum Param {
    kThreshold = 0, kRatio, kKnee, kAttack, kRelease, kDetector, kRmsWindow, kMakeup, kAutoMakeup,
    kAutoMakeupRef, kKeyHighPass, kBlend
  };

  Compressor();

  std::string_view id() const override { return "tso.compressor"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Compressor"; }

  DynamicsSettings makeSettings() const override;
};

}  // namespace tso
