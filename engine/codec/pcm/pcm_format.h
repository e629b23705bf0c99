#pragma once
#include <cstdint>

namespace tessaro::audio_engine::codec {

// The sample layout of a PCM file read in place.
enum class PcmFormat : std::uint8_t {
  u8 = 0,
  s8 = 1,
  s16le = 2,
  s16be = 3,
  s24le = 4,
  s24be = 5,
  s32le = 6,
  s32be = 7,
  f32le = 8,
  f32be = 9,
  f64le = 10,
  f64be = 11,
};

// Bytes per sample; 0 for a value outside the table.
int pcmSampleBytes(PcmFormat format) noexcept;

}  // namespace tessaro::audio_engine::codec
