#pragma once
#include "engine/video/model/settings_record.h"
#include "engine/video/model/track_entry.h"

namespace tessaro::audio_engine::video {

// One side of a frame's scene: the record it shows and its tracks, all pointing into the export's
// description.
struct SceneState {
  const SettingsRecord* settings = nullptr;
  const TrackEntry* track = nullptr;      // the track that the record belongs to
  const TrackEntry* beatTrack = nullptr;  // the track whose information and static overlays show
  bool outgoing = false;                  // the outgoing side of a transition
  bool first = false;                     // the current side of the first frame answered
};

}  // namespace tessaro::audio_engine::video
