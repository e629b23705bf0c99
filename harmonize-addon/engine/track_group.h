#pragma once
#include <cstdint>
#include <vector>

#include "harmonize-addon/engine/track.h"

namespace tso::harmonize {

// Tracks that always play together, in this order; every ordering moves whole groups.
struct TrackGroup {
  std::vector<Track> tracks;
};

// Cuts the tracks into groups: a locked track is glued to the one after it.
std::vector<TrackGroup> groupLockedTracks(const std::vector<Track>& tracks);

// A group of one track with an empty id.
TrackGroup singleTrackGroup(double bpm, std::int32_t key);

}  // namespace tso::harmonize
