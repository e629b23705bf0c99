#pragma once
#include <string>

namespace tessaro::audio_engine::video {

// From mix beat startBeat on, the settings record whose key is settingsKey governs the video.
struct TimelineEntry {
  double startBeat = 0;
  std::string settingsKey;
};

}  // namespace tessaro::audio_engine::video
