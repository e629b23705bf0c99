/*
 * Scores the tempo step from the last track of one group to the first track of the next. The
 * constructor turns the settings into weights, which the scoring methods only read. `enhanced`
 * picks between the plain rule and the ratio rule.
 */
#include "harmonize-addon/engine/comparators/bpm_comparator.h"

#include <cmath>

namespace tso::harmonize {

BpmComparator::BpmComparator(const HarmonizeV2Settings& settings) {
  if (settings.priority) {
    // Priority 0 gives x = 9, 0.5 gives 5 and 1 gives 1, so `inBandScore` falls from 90 to 10
    // while the enhanced key comparator's scale rises from 10 to 90.
    const double x = (1.0 - *settings.priority) * 8.0 + 1.0;
    tolerance = 0.0;
    matchScore = 10.0 * x;
    mismatchPenalty = 0.0;
    dropPenalty = 10.0 * x;
    band = 0.06;
    enhanced = true;
    inBandScore = 10.0 * x;
    foldedRiseScore = 8.0 * x;
    foldedDropScore = 7.0 * x;
    bandSlope = 0.5 * x;
    dropDeduction = 0.5 * x;
    outOfBandRiseScore = x;
    outOfBandDropScore = 0.0;
    return;
  }
  switch (settings.mode) {
    case mode::bpm:
      tolerance = 2.0;
      matchScore = 90.0;
      mismatchPenalty = 20.0;
      dropPenalty = 40.0;
      break;
    case mode::balanced:
      tolerance = settings.fuzzyKeyMatching ? 6.0 : 4.0;
      matchScore = 50.0;
      mismatchPenalty = 10.0;
      dropPenalty = 5.0;
      break;
    default:
      tolerance = 0.0;
      matchScore = 10.0;
      mismatchPenalty = 0.0;
      dropPenalty = 10.0;
      band = 0.06;
      enhanced = true;
      inBandScore = 10.0;
      foldedRiseScore = 8.0;
      foldedDropScore = 7.0;
      bandSlope = 0.5;
      dropDeduction = 0.5;
      outOfBandRiseScore = 1.0;
      outOfBandDropScore = 0.0;
      break;
  }
}

double BpmComparator::compare(const TrackGroup& from, const TrackGroup& to) const {
  if (from.tracks.empty() || to.tracks.empty()) return 0.0;
  const Track& a = from.tracks.back();
  const Track& b = to.tracks.front();
  return compareTempos(a.bpm, a.unfoldedBpm, b.bpm, b.unfoldedBpm);
}

double BpmComparator::compareTempos(double fromBpm, std::optional<double> fromUnfolded, double toBpm,
                                    std::optional<double> toUnfolded) const {
  if (!enhanced) {
    const double d = toBpm - fromBpm;
    // With the bpm mode's weights, 128 to 126 is within tolerance but a drop, 90 - 40 = 50; 128 to
    // 125 gives -20 - 40 = -60.
    double score = (tolerance <= 0.0 || std::fabs(d) <= tolerance) ? matchScore : -mismatchPenalty;
    if (d < 0.0) score -= dropPenalty;
    return score;
  }
  const double ao = fromUnfolded.value_or(fromBpm);
  const double bo = toUnfolded.value_or(toBpm);
  // A starting tempo of zero or less counts as no change, which avoids the division and lands in
  // the band.
  const double f = ao > 0.0 ? bo / ao - 1.0 : 0.0;
  const double g = fromBpm > 0.0 ? toBpm / fromBpm - 1.0 : 0.0;
  if (std::fabs(f) <= band) {
    return inBandScore - std::fabs(f) / band * bandSlope - (f < 0.0 ? dropDeduction : 0.0);
  }
  if (std::fabs(g) <= band) {
    // The unfolded change picks the base score, the folded one the deduction: unfolded 174 to 87
    // with both folded to 87 gives f = -0.5 and g = 0, so `foldedDropScore` in full.
    return (f > 0.0 ? foldedRiseScore : foldedDropScore) - std::fabs(g) / band * bandSlope -
           (g < 0.0 ? dropDeduction : 0.0);
  }
  return f > 0.0 ? outOfBandRiseScore : outOfBandDropScore;
}

}  // namespace tso::harmonize
