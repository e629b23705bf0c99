#pragma once

namespace tso::harmonize {

// Shape of the continuous tempo score: a band of gentle change around unison, steeper beyond it.
struct BpmScoreSettings {
  double band = 0.06;
  double unisonScore = 100.0;
  double inBandDecay = 0.5;
  double downResidual = 0.65;
  double penaltySlope = 12.0;
  double penaltyExponent = 2.0;
  double downPenaltyFactor = 2.0;
  double octaveDiscount = 5.0;
};

}  // namespace tso::harmonize
