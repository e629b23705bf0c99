#pragma once
// Reads a track in memory: its stream information with the table of decoded frames, or a window of
// its samples as floats. One decoding of either kind runs at a time in the process; each object is
// meant for one operation.
#include <cstdint>
#include <vector>

#include "beatport/tracks/audio/audio_base.h"
#include "beatport/tracks/audio/track_audio_information.h"

class AudioProcessor : public AudioBase {
 public:
  // The frame table covers the frames of the first 100000 packet reads.
  static constexpr std::int64_t kMaxPacketReads = 100000;

  using AudioBase::AudioBase;

  // Throws std::runtime_error.
  TrackAudioInformation readInformation();
  // start and length count sample frames at the track's rate. One vector per channel that the
  // decoder had when decoding began, each with at most length values. Throws std::runtime_error.
  std::vector<std::vector<float>> getSamples(std::int32_t start, std::int32_t length);
};
