/*
 * Turns a track list into an ordered list of ids in three stages: preparing the state, cutting the
 * groups into clusters of close tempo, and ordering each cluster. The stages share one
 * HarmonizeV2State, which owns the tracks, groups and comparators. Clusters and results are
 * pointers into its groups, so the state must stay alive and its groups unchanged until the ids
 * are read. Clusters are solved from left to right, because each one starts from the last group
 * already placed.
 */
#include "harmonize-addon/engine/clusters/harmonize_v2.h"

#include <cmath>

#include "harmonize-addon/engine/comparators/bpm_comparator.h"
#include "harmonize-addon/engine/clusters/cluster_solver.h"
#include "harmonize-addon/engine/comparators/default_key_comparator.h"
#include "harmonize-addon/engine/comparators/enhanced_key_comparator.h"
#include "harmonize-addon/engine/music/tempo_score.h"

namespace tso::harmonize {

HarmonizeV2State prepareHarmonizeV2(const HarmonizeV2Settings& settings, std::vector<Track> tracks,
                                    ProgressFunction progress) {
  HarmonizeV2State state;
  state.settings = settings;
  // Folding must come before grouping, since the groups are built from state.tracks and supply the
  // tempos used for clustering.
  state.tracks = settings.allowDoubleHalfBPM ? foldTempos(tracks) : std::move(tracks);
  state.groups = groupLockedTracks(state.tracks);
  state.timeLimit = settings.timeLimit;
  state.progress = std::move(progress);
  auto tempo = std::make_unique<BpmComparator>(settings);
  // Has to be read before the move below, which leaves tempo null.
  state.bpmTolerance = tempo->tolerance;
  state.comparators.push_back(std::move(tempo));
  if (settings.useEnhancedRules) {
    state.comparators.push_back(std::make_unique<EnhancedKeyComparator>(settings));
  } else {
    state.comparators.push_back(std::make_unique<DefaultKeyComparator>());
  }
  return state;
}

// Locked groups are kept out of the tempo sort and get clusters of their own at the ends, where
// the solver cannot move them.
std::vector<std::vector<const TrackGroup*>> buildClusters(const HarmonizeV2State& state) {
  const std::vector<TrackGroup>& groups = state.groups;
  const bool lockFirst = state.settings.lockFirstTrack && !groups.empty();
  const bool lockLast = state.settings.lockLastTrack && !groups.empty();

  std::vector<const TrackGroup*> sorted;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (lockFirst && g == 0) continue;
    if (lockLast && g + 1 == groups.size()) continue;
    sorted.push_back(&groups[g]);
  }
  // Insertion: a group moves left past every group whose first tempo is above its last tempo.
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // With single-track groups of 128, 120 and 124, the second moves past 128, then 124 does the
    // same but stops at 120: 120, 124, 128. Equal tempos keep their order, as the comparison is
    // strict.
    for (std::size_t j = i; j > 0 && sorted[j - 1]->tracks.front().bpm > sorted[j]->tracks.back().bpm; --j) {
      std::swap(sorted[j - 1], sorted[j]);
    }
  }

  std::vector<std::vector<const TrackGroup*>> clusters;
  if (lockFirst) clusters.push_back({&groups.front()});
  std::vector<const TrackGroup*> current;
  for (std::size_t j = 0; j < sorted.size(); ++j) {
    // Only neighbours are compared, so a cluster can span more than the tolerance. With a
    // tolerance of 3, tempos 120, 122, 124, 128 give {120, 122, 124} and {128}. A tolerance of 0
    // or less never splits.
    if (j > 0 && state.bpmTolerance > 0.0 &&
        std::fabs(sorted[j - 1]->tracks.back().bpm - sorted[j]->tracks.front().bpm) > state.bpmTolerance) {
      clusters.push_back(std::move(current));
      // A moved-from vector has an unspecified content, so it is cleared before reuse.
      current.clear();
    }
    current.push_back(sorted[j]);
  }
  if (!current.empty()) clusters.push_back(std::move(current));
  // A single group locked at both ends would otherwise be placed twice.
  const bool lastIsAlsoFirst = lockFirst && groups.size() == 1;
  if (lockLast && !lastIsAlsoFirst) clusters.push_back({&groups.back()});
  return clusters;
}

std::vector<const TrackGroup*> solveClusters(HarmonizeV2State& state) {
  const std::vector<std::vector<const TrackGroup*>> clusters = buildClusters(state);
  // Search time is shared out by the square of the cluster size, in line with the number of pairs
  // to score.
  double squares = 0.0;
  for (const auto& cluster : clusters) squares += static_cast<double>(cluster.size() * cluster.size());

  state.startClock();
  state.reportProgress(true);

  std::vector<const TrackGroup*> ordered;
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    const std::vector<const TrackGroup*>& members = clusters[c];
    if (members.size() < 2) {
      ordered.insert(ordered.end(), members.begin(), members.end());
      continue;
    }
    const TrackGroup* previous = ordered.empty() ? nullptr : ordered.back();
    // A following cluster of several groups has no settled first group yet, so only a single one
    // can serve as the fixed end.
    const TrackGroup* next =
        (c + 1 < clusters.size() && clusters[c + 1].size() == 1) ? clusters[c + 1].front() : nullptr;
    const auto k = static_cast<double>(members.size());
    // Sizes 3, 1 and 4 give squares of 26, so a limit of 2600 allots 900 and 1600. The 100 for the
    // single group goes unused, as it is placed without a search.
    const double share = squares > 0.0 ? k * k / squares * state.timeLimit : 0.0;
    ClusterSolver solver(state, members, previous, next);
    const std::vector<const TrackGroup*> solved = solver.solve(share);
    ordered.insert(ordered.end(), solved.begin(), solved.end());
  }
  return ordered;
}

// The parameter of prepareHarmonizeV2 is taken by value, so the caller's tracks are copied and
// stay unchanged. Tracks locked together come out next to each other, in the order their group
// holds them.
std::vector<std::string> runHarmonizeV2(const HarmonizeV2Settings& settings, const std::vector<Track>& tracks,
                                        const ProgressFunction& progress) {
  HarmonizeV2State state = prepareHarmonizeV2(settings, tracks, progress);
  std::vector<std::string> ids;
  for (const TrackGroup* group : solveClusters(state)) {
    for (const Track& track : group->tracks) ids.push_back(track.id);
  }
  return ids;
}

}  // namespace tso::harmonize
