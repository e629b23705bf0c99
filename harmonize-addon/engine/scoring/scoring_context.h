#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harmonize-addon/engine/harmonize_settings.h"
#include "harmonize-addon/engine/music/key_shift_planner.h"
#include "harmonize-addon/engine/matrix.h"
#include "harmonize-addon/engine/scoring/order_value.h"
#include "harmonize-addon/engine/track.h"
#include "harmonize-addon/engine/track_group.h"
#include "harmonize-addon/engine/scoring/transition_rules.h"

namespace tso::harmonize {

// Everything an operation needs to value orders of one track list, computed once before any order is
// looked at and only read afterwards (by any number of threads).
struct ScoringContext {
  scoring::TransitionRules rules;
  std::vector<Track> tracks;        // after optional tempo folding
  std::vector<TrackGroup> groups;   // tracks cut at unlocked tracks, in input order
  std::int32_t groupCount = 0;
  Matrix transitions;  // keyScore + tempoScore from group i to group j
  Matrix tempoDrops;   // what a fall in tempo loses against the matching rise
  Matrix keyScores;    // keyScore from group i to group j
  std::unique_ptr<KeyShiftPlanner> keyShiftPlanner;  // none when key scores cannot matter
  std::vector<double> tempoPositions;  // first-track tempo of each group scaled to 0..1
  const std::vector<double>* tempoCurve = nullptr;  // shared control points of the tempo-flow shape
  std::int32_t fixedFirst = -1;
  std::int32_t fixedLast = -1;
  std::vector<std::int32_t> freeGroups;  // every group but the fixed ones, ascending
};

// `threads` (the calling one included) share the work of filling the transition matrices.
ScoringContext buildScoringContext(const HarmonizeSettings& settings, const std::vector<Track>& tracks,
                                   int threads = 1);

// The inputs of orderValue that the context holds, between its fixed ends, with the caller's
// tempo-flow weight and key-shift planner (null: no key parts).
OrderValueParams orderValueParams(const ScoringContext& context, double tempoFlowWeight, const KeyShiftPlanner* planner);

// Track ids of an order of free groups with the fixed ends added, each group's tracks in group order.
std::vector<std::string> expandOrder(const ScoringContext& context, const std::vector<int>& order);

}  // namespace tso::harmonize
