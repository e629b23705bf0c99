#pragma once
#include <vector>

#include "harmonize-addon/engine/clusters/harmonize_v2_state.h"
#include "harmonize-addon/engine/track_group.h"

namespace tso::harmonize {

// Orders the groups of one tempo cluster between the group placed before it and, when the following
// cluster is a single group, that group.
class ClusterSolver {
 public:
  ClusterSolver(HarmonizeV2State& state, std::vector<const TrackGroup*> members, const TrackGroup* previous,
                const TrackGroup* next);

  // The members in the chosen order, found within the budget (milliseconds).
  std::vector<const TrackGroup*> solve(double timeBudgetMs);

 private:
  HarmonizeV2State& state_;
  std::vector<const TrackGroup*> members_;
  const TrackGroup* previous_;
  const TrackGroup* next_;
};

}  // namespace tso::harmonize
