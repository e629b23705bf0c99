/*
 * Turns the settings and the track list into the model that a search over orders reads: locked
 * tracks become groups, and the score of one group following another is worked out once per
 * ordered pair. Grouping has to come first, because the matrices, key lists, tempo positions and
 * fixed ends are all indexed by group number. The remaining functions hand the model to the order
 * valuation and turn an order of groups back into track ids.
 */
#include "harmonize-addon/engine/scoring_context.h"

#include <algorithm>

#include "harmonize-addon/engine/tempo_flow.h"
#include "harmonize-addon/engine/tempo_score.h"

namespace tso::harmonize {

ScoringContext buildScoringContext(const HarmonizeSettings& settings, const std::vector<Track>& tracks) {
  ScoringContext context;
  // Folding comes before grouping, so the groups and every score derived from them use the folded
  // tempos.
  context.tracks = settings.allowDoubleHalfBPM ? foldTempos(tracks) : tracks;
  context.groups = groupLockedTracks(context.tracks);
  const auto n = static_cast<std::int32_t>(context.groups.size());
  context.groupCount = n;

  // The two weights add up to 1: priority 0.3 gives key 0.3 and tempo 0.7, and priority 1.7 is cut
  // to key 1 and tempo 0.
  const double keyWeight = std::clamp(settings.priority, 0.0, 1.0);
  context.rules = settings.legacyRules ? scoring::legacy(settings) : scoring::continuous(settings, 1.0 - keyWeight, keyWeight);

  const auto size = static_cast<std::uint64_t>(n);
  context.transitions = Matrix(size, size);
  context.tempoDrops = Matrix(size, size);
  context.keyScores = Matrix(size, size);
  for (std::uint64_t i = 0; i < size; ++i) {
    // A join runs from the last track of one group to the first track of the next, so (i, j) and
    // (j, i) generally differ.
    const Track& from = context.groups[i].tracks.back();
    for (std::uint64_t j = 0; j < size; ++j) {
      if (i == j) continue;
      const Track& to = context.groups[j].tracks.front();
      const double tempo = context.rules.tempoScore(from.bpm, to.bpm);
      const double undirected = context.rules.tempoScoreUndirected(from.bpm, to.bpm);
      const double key = context.rules.keyScore(from.key, to.key);
      context.transitions(i, j) = key + tempo;
      context.keyScores(i, j) = key;
      // What the fall costs beyond the matching rise: a directed score of 40 against 55 undirected
      // stores 15.
      context.tempoDrops(i, j) = std::max(undirected - tempo, 0.0);
    }
  }

  const std::int32_t maxKeyShift = std::clamp(settings.maxKeyShift, 0, 11);
  const std::int32_t maxShiftedTracks = std::max(settings.maxShiftedTracks, 0);
  // The legacy rules take no key weight, so a key compared with itself serves as the probe;
  // without a positive score no planner is built.
  const bool keysCanMatter = settings.legacyRules ? context.rules.keyScore(0, 0) > 0.0 : keyWeight > 0.0;
  if (keysCanMatter) {
    std::vector<std::int32_t> lastKeys;
    std::vector<std::int32_t> firstKeys;
    lastKeys.reserve(context.groups.size());
    firstKeys.reserve(context.groups.size());
    for (const TrackGroup& group : context.groups) {
      lastKeys.push_back(group.tracks.back().key);
      firstKeys.push_back(group.tracks.front().key);
    }
    context.keyShiftPlanner = std::make_unique<KeyShiftPlanner>(
        std::move(lastKeys), std::move(firstKeys), context.rules.keyScore, maxKeyShift, maxShiftedTracks,
        std::max(settings.keyShiftPenalty, 0.0), std::max(settings.zeroClashBonus, 0.0));
  }

  std::vector<double> firstTempos;
  firstTempos.reserve(context.groups.size());
  for (const TrackGroup& group : context.groups) firstTempos.push_back(group.tracks.front().bpm);
  context.tempoPositions = normalizeTempos(firstTempos);
  context.tempoCurve = &tempoFlowCurve(settings.tempoFlow);

  // An empty list has no group to hold, so no end is fixed then.
  context.fixedFirst = settings.lockFirstTrack && n > 0 ? 0 : -1;
  context.fixedLast = settings.lockLastTrack ? n - 1 : -1;
  for (std::int32_t g = 0; g < n; ++g) {
    if (g != context.fixedFirst && g != context.fixedLast) context.freeGroups.push_back(g);
  }
  return context;
}

// The result points into the context, which must therefore outlive it and stay at the same
// address.
OrderValueParams orderValueParams(const ScoringContext& context, double tempoFlowWeight, const KeyShiftPlanner* planner) {
  OrderValueParams params;
  params.transitions = &context.transitions;
  params.tempoDrops = &context.tempoDrops;
  params.keyScores = &context.keyScores;
  params.tempoPositions = &context.tempoPositions;
  params.tempoCurve = context.tempoCurve;
  params.tempoFlowWeight = tempoFlowWeight;
  params.fixedFirst = context.fixedFirst;
  params.fixedLast = context.fixedLast;
  params.keyShiftPlanner = planner;
  return params;
}

// The order lists free groups only; the fixed ends are added here and must not be in it.
std::vector<std::string> expandOrder(const ScoringContext& context, const std::vector<int>& order) {
  std::vector<std::string> ids;
  const auto appendGroup = [&](int g) {
    for (const Track& track : context.groups[static_cast<std::size_t>(g)].tracks) ids.push_back(track.id);
  };
  if (context.fixedFirst >= 0) appendGroup(context.fixedFirst);
  for (const int g : order) appendGroup(g);
  if (context.fixedLast >= 0) appendGroup(context.fixedLast);
  return ids;
}

}  // namespace tso::harmonize
