#pragma once
// Re-encodes a track in memory as a WAV file: signed 16-bit little-endian PCM at the track's own
// sample rate and channel layout. Each object is meant for one conversion.
#include <cstdint>

#include "beatport/tracks/audio/audio_base.h"

class AudioConverter : public AudioBase {
 public:
  using AudioBase::AudioBase;

  // 0 with bytes (made with new[]; the caller frees them with delete[]) and their count; -1 with no
  // bytes when a decoded frame could not be converted, encoded or written, or when the WAV file
  // would be larger than a signed 32-bit length holds. Throws std::runtime_error when the
  // conversion cannot be set up.
  std::int32_t convert(std::uint8_t*& bytes, std::int32_t& size);
};
