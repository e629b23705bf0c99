#pragma once
#include <cstdint>

namespace tso {

// What a dynamics module asks of the DynamicsProcessor; a new record is neutral but for the
// processor's own defaults.
struct DynamicsSettings {
  float thresholdDb = 0.0f;
  float slope = 1.0f;            // inverse ratio of the upper branch: 1 none, 0 infinite ratio
  float lowerLevelDb = -120.0f;
  float lowerRatio = 1.0f;       // 1 off, below 1 lift, above 1 expansion
  float kneeDb = 0.0f;
  float liftMaxDb = 18.0f;
  float liftFloorDb = -65.0f;
  float expandRangeDb = 60.0f;
  float driveDb = 0.0f;
  float makeupDb = 0.0f;
  float autoMakeup = 0.0f;
  float autoMakeupRefDb = -12.0f;
  float attackMs = 10.0f;
  float releaseMs = 100.0f;
  std::int32_t smoothRelease = 0;  // 1: two-stage release
  std::int32_t detector = 0;       // 0 peak, 1 RMS, 2 instant
  float rmsWindowMs = 10.0f;
  std::int32_t stereoLink = 0;     // 0 louder channel, 1 mean, 2 independent
  float keyHighPassHz = 0.0f;      // up to 10: off
  float blend = 1.0f;
};

}  // namespace tso
