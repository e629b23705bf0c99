/*
 * Scores a tempo change by its log ratio in units of a tolerance band, and folds a crate's tempos
 * by octaves towards their median. A transition keeps the best of its direct and, where allowed,
 * half and double readings, all through one shape function.
 */
#include "harmonize-addon/engine/tempo_score.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tso::harmonize {

double tempoShapeScore(double logRatio, bool undirected, const BpmScoreSettings& shape) {
  const double x = undirected ? std::fabs(logRatio) : logRatio;
  // With a band of 0.06, 100 to 106 and 106 to 100 both give u = 1.
  const double u = std::fabs(x) / std::log(1.0 + shape.band);
  const bool down = x < 0.0;
  if (u <= 1.0) {
    double score = shape.unisonScore * (1.0 - shape.inBandDecay * u);
    if (down) score -= shape.unisonScore * shape.downResidual * u;
    return score;
  }
  // The in-band formula at u = 1, so with a positive exponent the score does not jump where the
  // penalty starts.
  const double edge = shape.unisonScore * (1.0 - shape.inBandDecay - (down ? shape.downResidual : 0.0));
  return edge - shape.penaltySlope * std::pow(u - 1.0, shape.penaltyExponent) * (down ? shape.downPenaltyFactor : 1.0);
}

double tempoTransitionScore(double fromBpm, double toBpm, bool allowDoubleHalf, const BpmScoreSettings& shape,
                            bool undirected) {
  if (!(fromBpm > 0.0) || !(toBpm > 0.0) || !std::isfinite(fromBpm) || !std::isfinite(toBpm)) return 0.0;
  double score = tempoShapeScore(std::log(toBpm / fromBpm), undirected, shape);
  if (allowDoubleHalf) {
    // From 70 to 140 the 0.5 reading has log ratio 0 and scores unisonScore less octaveDiscount.
    for (const double multiplier : {0.5, 2.0}) {
      score = std::max(score,
                       tempoShapeScore(std::log(toBpm * multiplier / fromBpm), undirected, shape) - shape.octaveDiscount);
    }
  }
  return score;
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
    // An infinite tempo would never leave the halving loop. With a median of 120, 174 becomes 87
    // and 70 becomes 140.
    if (median > 0.0 && std::isfinite(track.bpm) && std::isfinite(median)) {
      double v = track.bpm;
      while (median / std::numbers::sqrt2 > v) v *= 2.0;
      while (v >= std::numbers::sqrt2 * median) v /= 2.0;
      track.bpm = v;
    }
  }
  return folded;
}

}  // namespace tso::harmonize
