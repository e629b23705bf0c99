#pragma once
// What the compositor hands the overlay elements about one frame; draw adds the live analysis.
#include "engine/video/elements/live_audio_analyser.h"
#include "engine/video/model/track_entry.h"

namespace tessaro::audio_engine::video {

struct ElementsFrame {
  double beat = 0;     // mix beat position
  double seconds = 0;  // the frame's time, which the mix timer shows
  double bpm = 0;      // 0 when the beat lies outside the tempo list
  const TrackEntry* shownTrack = nullptr;
  const TrackEntry* nextTrack = nullptr;
  int trackIndex = -1;
  int width = 0;
  int height = 0;
  double trackProgress = 0;       // 0 to 1
  double transitionProgress = 0;  // 0 to 1
  double level = 0;               // the compositor's bass meter, 0 to 1
  LiveAnalysis live;              // empty unless the layer analyses audio
  int sampleRate = 44100;
  double frameSeconds = 0;
};

}  // namespace tessaro::audio_engine::video
