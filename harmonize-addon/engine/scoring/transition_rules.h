#pragma once
#include <cstdint>
#include <functional>

#include "harmonize-addon/engine/harmonize_settings.h"
#include "harmonize-addon/engine/music/tempo_score.h"

namespace tso::harmonize::scoring {

// The four terms that judge one transition. Copies stay valid on their own, and every term may be
// called from several threads at once.
struct TransitionRules {
  std::function<double(double fromBpm, double toBpm)> tempoScore;
  // Like tempoScore, with a fall in tempo scored like the matching rise.
  std::function<double(double fromBpm, double toBpm)> tempoScoreUndirected;
  // tempoScore and tempoScoreUndirected of one change, worked out together.
  std::function<TempoScores(double fromBpm, double toBpm)> tempoScores;
  // Weighted key score.
  std::function<double(std::int32_t fromKey, std::int32_t toKey)> keyScore;
  // Unweighted relation 0..1 of the two keys; 0 means no relation.
  std::function<double(std::int32_t fromKey, std::int32_t toKey)> keyCompatibility;
};

// The continuous tempo score and the relation rules, weighted.
TransitionRules continuous(const HarmonizeSettings& settings, double tempoWeight, double keyWeight);

// The comparator scores of the legacy modes; priority and bpmScore are not used.
TransitionRules legacy(const HarmonizeSettings& settings);

}  // namespace tso::harmonize::scoring
