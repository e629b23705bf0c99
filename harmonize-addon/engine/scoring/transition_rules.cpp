/*
 * Builds the callables that judge the change from one track to the next, either from the
 * continuous tempo and key functions or from the comparators of the legacy modes. The caller picks
 * one builder and uses the result in the same way afterwards. The callables capture copied values
 * or shared comparators, not the settings object itself.
 */
#include "harmonize-addon/engine/scoring/transition_rules.h"

#include <memory>
#include <optional>

#include "harmonize-addon/engine/comparators/bpm_comparator.h"
#include "harmonize-addon/engine/comparators/enhanced_key_comparator.h"
#include "harmonize-addon/engine/music/key_relation.h"
#include "harmonize-addon/engine/music/tempo_score.h"

namespace tso::harmonize::scoring {

TransitionRules continuous(const HarmonizeSettings& settings, double tempoWeight, double keyWeight) {
  const BpmScoreSettings shape = settings.bpmScore;
  const bool allowDoubleHalf = settings.allowDoubleHalfBPM;
  const bool fuzzy = settings.fuzzyKeyMatching;
  TransitionRules rules;
  rules.tempoScore = [shape, allowDoubleHalf, tempoWeight](double from, double to) {
    return tempoWeight * tempoTransitionScore(from, to, allowDoubleHalf, shape, false);
  };
  rules.tempoScoreUndirected = [shape, allowDoubleHalf, tempoWeight](double from, double to) {
    return tempoWeight * tempoTransitionScore(from, to, allowDoubleHalf, shape, true);
  };
  rules.tempoScores = [shape, allowDoubleHalf, tempoWeight](double from, double to) {
    const TempoScores scores = tempoTransitionScores(from, to, allowDoubleHalf, shape);
    return TempoScores{tempoWeight * scores.directed, tempoWeight * scores.undirected};
  };
  // The relation is scaled by the weight and by 100, so a relation of 0.5 at key weight 0.3 scores
  // 15.
  rules.keyScore = [fuzzy, keyWeight](std::int32_t from, std::int32_t to) {
    return keyRelationScore(from, to, fuzzy) * keyWeight * 100.0;
  };
  rules.keyCompatibility = [fuzzy](std::int32_t from, std::int32_t to) { return keyRelationScore(from, to, fuzzy); };
  return rules;
}

TransitionRules legacy(const HarmonizeSettings& settings) {
  HarmonizeV2Settings comparatorSettings;
  comparatorSettings.mode = settings.legacyMode;
  comparatorSettings.timeLimit = 5000.0;
  comparatorSettings.useEnhancedRules = true;
  comparatorSettings.fuzzyKeyMatching = settings.fuzzyKeyMatching;
  comparatorSettings.allowDoubleHalfBPM = settings.allowDoubleHalfBPM;
  // The comparators are const and shared, so copying the rules copies pointers, and the last copy
  // to go frees them.
  const auto tempo = std::make_shared<const BpmComparator>(comparatorSettings);
  const auto key = std::make_shared<const EnhancedKeyComparator>(comparatorSettings);
  const bool fuzzy = settings.fuzzyKeyMatching;

  // Single-track groups carry no unfolded tempo, so the comparators are asked for the bare tempos.
  TransitionRules rules;
  rules.tempoScore = [tempo](double from, double to) {
    return tempo->compareTempos(from, std::nullopt, to, std::nullopt);
  };
  rules.tempoScoreUndirected = [tempo](double from, double to) {
    // A fall is reflected about the starting tempo: 128 to 124 is compared as 128 to 132. A tempo
    // of zero or less is passed on unchanged.
    const double mirrored = (from > 0.0 && to > 0.0 && to < from) ? 2.0 * from - to : to;
    return tempo->compareTempos(from, std::nullopt, mirrored, std::nullopt);
  };
  // The two functions are captured as copies, because the local rules object they come from is
  // gone once the caller holds the result.
  rules.tempoScores = [directed = rules.tempoScore, undirected = rules.tempoScoreUndirected](double from, double to) {
    return TempoScores{directed(from, to), undirected(from, to)};
  };
  rules.keyScore = [key](std::int32_t from, std::int32_t to) { return key->compareKeys(from, to); };
  rules.keyCompatibility = [fuzzy](std::int32_t from, std::int32_t to) { return keyRelationScore(from, to, fuzzy); };
  return rules;
}

}  // namespace tso::harmonize::scoring
