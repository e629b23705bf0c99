#pragma once
// The tempo model: the continuous tempo score and folding tempos by octaves around their median.
#include <vector>

#include "harmonize-addon/engine/music/bpm_score_settings.h"
#include "harmonize-addon/engine/track.h"

namespace tso::harmonize {

// Score of a tempo change whose natural log ratio is `logRatio`; undirected scores a fall like the
// matching rise.
double tempoShapeScore(double logRatio, bool undirected, const BpmScoreSettings& shape);

// Score of moving from `fromBpm` to `toBpm`; tempos that are not positive and finite score 0. With
// allowDoubleHalf the halved and doubled target count too, less the octave discount.
double tempoTransitionScore(double fromBpm, double toBpm, bool allowDoubleHalf, const BpmScoreSettings& shape,
                            bool undirected);

// The directed and the undirected score of one change at once, equal to the two tempoTransitionScore
// calls, for building the scores of every pair of a large crate.
struct TempoScores {
  double directed = 0.0;
  double undirected = 0.0;
};
TempoScores tempoTransitionScores(double fromBpm, double toBpm, bool allowDoubleHalf, const BpmScoreSettings& shape);

// Copies the tracks with every positive tempo folded by octaves into [median / sqrt 2, median * sqrt 2),
// keeping the tempo it had in unfoldedBpm.
std::vector<Track> foldTempos(const std::vector<Track>& tracks);

}  // namespace tso::harmonize
