/*
 * Scores tempo changes on a logarithmic scale and folds tempos towards their median. A change is
 * measured in widths of the tolerance band: the score declines linearly inside the band and by a
 * power law beyond it, with extra loss for falls. The transition functions add the half and double
 * tempo readings and keep the best one. The paired variant yields the directed and undirected
 * scores together and must stay in step with the single one.
 */
#include "harmonize-addon/engine/music/tempo_score.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tso::harmonize {

double tempoShapeScore(double logRatio, bool undirected, const BpmScoreSettings& shape) {
  const double x = undirected ? std::fabs(logRatio) : logRatio;
  // With a band of 0.06, a rise from 100 to 106 gives u = 1, and so does a fall from 106 to 100,
  // because logarithms make both the same distance.
  const double u = std::fabs(x) / std::log(1.0 + shape.band);
  const bool down = x < 0.0;
  if (u <= 1.0) {
    double score = shape.unisonScore * (1.0 - shape.inBandDecay * u);
    if (down) score -= shape.unisonScore * shape.downResidual * u;
    return score;
  }
  // This is the in-band formula at u = 1, so the score does not step at the edge of the band.
  const double edge = shape.unisonScore * (1.0 - shape.inBandDecay - (down ? shape.downResidual : 0.0));
  return edge - shape.penaltySlope * std::pow(u - 1.0, shape.penaltyExponent) * (down ? shape.downPenaltyFactor : 1.0);
}

double tempoTransitionScore(double fromBpm, double toBpm, bool allowDoubleHalf, const BpmScoreSettings& shape,
                            bool undirected) {
  // The negated comparisons also catch NaN, for which a plain <= 0 test would be false.
  if (!(fromBpm > 0.0) || !(toBpm > 0.0) || !std::isfinite(fromBpm) || !std::isfinite(toBpm)) return 0.0;
  double score = tempoShapeScore(std::log(toBpm / fromBpm), undirected, shape);
  if (allowDoubleHalf) {
    // From 170 to 85 the multiplier 2 makes the log ratio 0, so the result is at least unisonScore
    // less octaveDiscount. The plain reading stays in the running without a discount.
    for (const double multiplier : {0.5, 2.0}) {
      score = std::max(score,
                       tempoShapeScore(std::log(toBpm * multiplier / fromBpm), undirected, shape) - shape.octaveDiscount);
    }
  }
  return score;
}

namespace {

// Both shapes of one log ratio; the same expressions as tempoShapeScore, sharing the logarithm of the
// band and the power beyond it.
TempoScores shapeScores(double logRatio, double bandLog, const BpmScoreSettings& shape) {
  const double u = std::fabs(logRatio) / bandLog;
  const bool down = logRatio < 0.0;
  TempoScores scores;
  if (u <= 1.0) {
    const double rising = shape.unisonScore * (1.0 - shape.inBandDecay * u);
    scores.undirected = rising;
    scores.directed = down ? rising - shape.unisonScore * shape.downResidual * u : rising;
    return scores;
  }
  const double power = std::pow(u - 1.0, shape.penaltyExponent);
  // The 0.0 here and the 1.0 below stand where tempoShapeScore has its values for a rise; a change
  // to either formula has to be made in both.
  const double risingEdge = shape.unisonScore * (1.0 - shape.inBandDecay - 0.0);
  scores.undirected = risingEdge - shape.penaltySlope * power * 1.0;
  if (down) {
    const double fallingEdge = shape.unisonScore * (1.0 - shape.inBandDecay - shape.downResidual);
    scores.directed = fallingEdge - shape.penaltySlope * power * shape.downPenaltyFactor;
  } else {
    scores.directed = scores.undirected;
  }
  return scores;
}

}  // namespace

TempoScores tempoTransitionScores(double fromBpm, double toBpm, bool allowDoubleHalf, const BpmScoreSettings& shape) {
  if (!(fromBpm > 0.0) || !(toBpm > 0.0) || !std::isfinite(fromBpm) || !std::isfinite(toBpm)) return {};
  const double bandLog = std::log(1.0 + shape.band);
  TempoScores scores = shapeScores(std::log(toBpm / fromBpm), bandLog, shape);
  if (allowDoubleHalf) {
    for (const double multiplier : {0.5, 2.0}) {
      const TempoScores octave = shapeScores(std::log(toBpm * multiplier / fromBpm), bandLog, shape);
      // The two maxima are taken separately, so directed and undirected may come from different
      // multipliers.
      scores.directed = std::max(scores.directed, octave.directed - shape.octaveDiscount);
      scores.undirected = std::max(scores.undirected, octave.undirected - shape.octaveDiscount);
    }
  }
  return scores;
}

std::vector<Track> foldTempos(const std::vector<Track>& tracks) {
  std::vector<double> positive;
  for (const Track& track : tracks) {
    if (track.bpm > 0.0) positive.push_back(track.bpm);
  }
  if (positive.empty()) return tracks;
  std::sort(positive.begin(), positive.end());
  const std::size_t middle = positive.size() / 2;
  const double median =
      positive.size() % 2 == 1 ? positive[middle] : (positive[middle - 1] + positive[middle]) / 2.0;

  std::vector<Track> folded = tracks;
  for (Track& track : folded) {
    if (!(track.bpm > 0.0)) continue;
    track.unfoldedBpm = track.bpm;
    // An infinite tempo or median would keep the loops below from ending, since halving infinity
    // changes nothing.
    if (median > 0.0 && std::isfinite(track.bpm) && std::isfinite(median)) {
      // With a median of 120 the range is about 84.9 to 169.7, so 80 becomes 160 and 170 becomes
      // 85.
      double v = track.bpm;
      while (median / std::numbers::sqrt2 > v) v *= 2.0;
      while (v >= std::numbers::sqrt2 * median) v /= 2.0;
      track.bpm = v;
    }
  }
  return folded;
}

}  // namespace tso::harmonize
