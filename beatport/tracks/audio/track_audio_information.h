#pragma once
#include <cstdint>
#include <vector>

// One decoded frame: where its packet lies in the file and how many samples per channel it holds.
struct TrackAudioFrame {
  // Entries recorded before the first frame of this frame's packet; frames of one packet share it.
  std::int32_t frameIx = 0;
  // The packet's byte position as the demuxer reports it (-1 when it gives none).
  std::int32_t byteOffset = -1;
  std::int32_t byteLength = 0;
  std::int32_t samples = 0;
};

struct TrackAudioInformation {
  std::vector<TrackAudioFrame> frames;
  std::int64_t totalSamples = 0;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int64_t bitRate = 0;
};
