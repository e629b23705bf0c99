#pragma once
// The second ordering strategy: groups sorted by tempo, cut into clusters of close tempos, each
// cluster ordered on its own by comparator scores, the clusters played one after another.
#include <string>
#include <vector>

#include "harmonize-addon/engine/clusters/harmonize_v2_settings.h"
#include "harmonize-addon/engine/clusters/harmonize_v2_state.h"
#include "harmonize-addon/engine/search/progress_report.h"
#include "harmonize-addon/engine/track.h"
#include "harmonize-addon/engine/track_group.h"

namespace tso::harmonize {

// The ordered track ids. Progress is reported on the calling thread; an exception of the progress
// function ends the run.
std::vector<std::string> runHarmonizeV2(const HarmonizeV2Settings& settings, const std::vector<Track>& tracks,
                                        const ProgressFunction& progress);

HarmonizeV2State prepareHarmonizeV2(const HarmonizeV2Settings& settings, std::vector<Track> tracks,
                                    ProgressFunction progress);

// The clusters in playing order, the locked ends as clusters of their own.
std::vector<std::vector<const TrackGroup*>> buildClusters(const HarmonizeV2State& state);

// Every group in the chosen order.
std::vector<const TrackGroup*> solveClusters(HarmonizeV2State& state);

}  // namespace tso::harmonize
