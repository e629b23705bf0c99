/*
 * Builds track groups, either by cutting a list after each track that is not locked or from a
 * single tempo and key.
 */
#include "harmonize-addon/engine/track_group.h"

namespace tso::harmonize {

std::vector<TrackGroup> groupLockedTracks(const std::vector<Track>& tracks) {
  std::vector<TrackGroup> groups;
  TrackGroup current;
  for (const Track& track : tracks) {
    current.tracks.push_back(track);
    if (!track.locked) {
      groups.push_back(std::move(current));
      // A moved-from group has no promised content, so the next one starts from a fresh value.
      current = TrackGroup{};
    }
  }
  // A locked last track has no follower; its open group is kept so that no track is lost.
  if (!current.tracks.empty()) groups.push_back(std::move(current));
  return groups;
}

TrackGroup singleTrackGroup(double bpm, std::int32_t key) {
  TrackGroup group;
  Track track;
  track.bpm = bpm;
  track.key = key;
  group.tracks.push_back(std::move(track));
  return group;
}

}  // namespace tso::harmonize
