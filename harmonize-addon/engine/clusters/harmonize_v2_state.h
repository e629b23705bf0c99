#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "harmonize-addon/engine/comparators/comparator.h"
#include "harmonize-addon/engine/clusters/harmonize_v2_settings.h"
#include "harmonize-addon/engine/search/progress_report.h"
#include "harmonize-addon/engine/track.h"
#include "harmonize-addon/engine/track_group.h"

namespace tso::harmonize {

// What one cluster-by-cluster ordering run owns: its tracks, groups, comparators, counters and the
// caller's progress function.
struct HarmonizeV2State {
  HarmonizeV2Settings settings;
  std::vector<Track> tracks;
  std::vector<TrackGroup> groups;
  double timeLimit = 0.0;
  double bpmTolerance = 0.0;
  std::vector<std::unique_ptr<Comparator>> comparators;
  std::int64_t mixesMade = 1;
  std::int64_t orderingsRefined = 0;
  std::int64_t transitionsEvaluated = 0;
  ProgressFunction progress;
  double startTime = -1.0;
  double lastReport = -1.0;

  // Starts the run's clock; reports before it are dropped.
  void startClock();

  // Reports at most once per 100 ms unless forced. An exception of the progress function propagates.
  void reportProgress(bool forced);
};

}  // namespace tso::harmonize
