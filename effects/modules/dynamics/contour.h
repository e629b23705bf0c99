#pragma once
// "tso.contour": a two-sided dynamics shaper (squash above, lift or expand below) over the
// DynamicsProcessor.
#include "effects/modules/dynamics/dynamics_module.h"

namespace tso {

class Contour : public DynamicsModule {
 public:
  enum Param {
    kDrive = 0, kUpperLevel, kUpperRatio, kLowerLevel, kLowerMode, kLowerRatio, kLiftMax, kLiftFloor,
    kExpandRange, kKnee, kAttack, kRelease, kReleaseShape, kDetector, kOutput, kBlend, kAmount, kTime
  };

  Contour();

  std::string_view id() const override { return "tso.contour"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Contour"; }

  DynamicsSettings makeSettings() const override;
};

}  // namespace tso
