#pragma once
// From tracked beats to the grid the module reports: gaps of about two beats filled, a straight line
// fitted through the beats by their whole beat numbers, and the grid's tier from how closely the beats
// follow that line or, failing that, lines fitted over their neighbourhoods.
#include <string>
#include <vector>

#include "analysis/beatgrid/beatgrid_params.h"

namespace tessaro::inference::beatgrid {

struct BeatGrid {
  double bpm = 0.0;
  double firstBeat = 0.0;
  std::vector<double> beats;  // seconds, ascending
  std::string tier;           // "pure-linear", "near-linear", "steady-drift" or "variable"
};

// With at least 3 beats: one beat in the middle of each gap of gapMinRatio to gapMaxRatio median
// intervals.
std::vector<double> fillBeatGaps(std::vector<double> beats, double gapMinRatio, double gapMaxRatio);

// Fewer than 2 beats: bpm 0, tier "variable". Otherwise each beat gets its beat number (gaps of n
// median intervals skip n - 1 numbers) and a least-squares line through them:
// - at least linearFitFraction of the beats within gridToleranceMs of it: "pure-linear" when none
//   deviates more than pureLinearMaxDeviationMs (the beats are then the line's, gaps included), else
//   "near-linear"; bpm from the line's slope;
// - else "steady-drift" when at least that share lies within localToleranceSec of a line fitted over
//   the narrowFitBeats beats around each, else "variable"; bpm from the median interval per beat.
BeatGrid fitBeatGrid(const std::vector<double>& beats, const BeatgridParams& params);

}  // namespace tessaro::inference::beatgrid
