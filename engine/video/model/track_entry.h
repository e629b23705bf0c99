#pragma once
// One track of the mix as the video export description gives it.
#include <filesystem>
#include <string>
#include <vector>

namespace tessaro::audio_engine::video {

// The i-th beat of a track: where it starts in the track's media and how long it lasts, in seconds.
struct BeatSpan {
  double time = 0;
  double duration = 0;
};

struct TrackEntry {
  std::string mixRecordKey;
  double startBeat = 0;         // mix beat at which the track starts
  double startBeatIxInMix = 0;  // the parser sets it to startBeat when the document has none
  double startOffset = 0;
  double durationSeconds = 0;
  std::vector<BeatSpan> mixMap;  // one entry per beat of the track from its start
  double customVideoStartSeconds = 0;
  double mapBeats = 0;  // the track's length in beats
  std::filesystem::path albumImage;
  std::string artist;
  std::string title;
  bool isVideoFile = false;
  std::string mediaPath;  // UTF-8; empty when the track has no media file
};

}  // namespace tessaro::audio_engine::video
