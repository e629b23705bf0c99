#pragma once
// The beat grid pipeline's parameters, in the order of its stages, with their built-in defaults.
#include <cstdint>
#include <vector>

namespace tessaro::inference::beatgrid {

struct BeatgridParams {
  // Beat tracking (the longest interval is 60 x fps / minBpm frames, the shortest 60 x fps / maxBpm).
  double minBpm = 30.0;
  double maxBpm = 240.0;
  std::int32_t numTempi = 0;  // 0: one tempo state per whole-frame interval
  double transitionLambda = 100.0;
  double observationLambda = 16.0;
  double fps = 100.0;
  // Gap filling: a beat in the middle of a gap of gapMinRatio to gapMaxRatio median intervals.
  bool fillGaps = true;
  double gapMinRatio = 1.7;
  double gapMaxRatio = 2.3;
  // Re-alignment to beat-activation peaks supported by onsets.
  double peakSearchSec = 0.09;
  double peakRelThreshold = 0.25;
  std::int32_t onsetSupportFrames = 2;
  double onsetSupportBias = 0.1;
  // Snapping to onset peaks.
  double snapRadiusSec = 0.08;
  double snapFalloffSec = 0.08;
  double snapWeightFloor = 0.3;
  double onsetPeakThreshold = 0.2;
  double intervalPenalty = 8.0;
  double keepScore = 0.15;
  std::int32_t intervalMedianBeats = 9;
  // Grid fit and tier.
  std::int32_t wideFitBeats = 64;
  std::int32_t narrowFitBeats = 16;
  double gridToleranceMs = 40.0;
  double linearFitFraction = 0.95;
  double localToleranceSec = 0.04;
  double anchorMinStrength = 0.2;
  double pureLinearMaxDeviationMs = 8.0;
  double resnapAgreement = 0.85;
  double resnapStrengthRatio = 0.98;
  double resnapAnchorLoss = 0.05;
  double strengthWindowSec = 0.07;
  std::int32_t gateWindowBeats = 32;
  // The second-chance phase re-check of a "variable" grid.
  double secondChanceMaxSpreadMs = 4.5;
  double secondChanceMinFraction = 0.95;
  double phaseProbeOffset = 0.25;
  double phaseNarrowSec = 0.02;
  std::int32_t phaseNeighbourBeats = 6;
  double phaseStrengthRatio = 1.15;
  std::int32_t phaseMaxPasses = 3;
  double phaseWideSec = 0.07;
  double phaseMedianFactor = 1.0;
  // Bar tracking.
  std::vector<std::int32_t> beatsPerBar = {4};
  double meterChangeProbability = 0.0001;
  double barObservationWeight = 100.0;
};

}  // namespace tessaro::inference::beatgrid
