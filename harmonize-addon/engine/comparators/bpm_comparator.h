#pragma once
#include <optional>

#include "harmonize-addon/engine/comparators/comparator.h"
#include "harmonize-addon/engine/clusters/harmonize_v2_settings.h"

namespace tso::harmonize {

// Tempo comparator: a plain mode that compares BPM differences with a tolerance, and a ratio mode
// (`enhanced`) that compares tempo ratios with a band, unfolded tempos first.
class BpmComparator : public Comparator {
 public:
  explicit BpmComparator(const HarmonizeV2Settings& settings);

  double compare(const TrackGroup& from, const TrackGroup& to) const override;

  // The score of `compare` from the tempo of track A to that of track B.
  double compareTempos(double fromBpm, std::optional<double> fromUnfolded, double toBpm,
                       std::optional<double> toUnfolded) const;

  double tolerance = 0.0;
  double matchScore = 0.0;
  double mismatchPenalty = 0.0;
  double dropPenalty = 0.0;
  double band = 0.0;
  bool enhanced = false;
  double inBandScore = 0.0;
  double foldedRiseScore = 0.0;
  double foldedDropScore = 0.0;
  double bandSlope = 0.0;
  double dropDeduction = 0.0;
  double outOfBandRiseScore = 0.0;
  double outOfBandDropScore = 0.0;
};

}  // namespace tso::harmonize
