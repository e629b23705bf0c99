#pragma once
// The transport of one audio block as it travels to the plug-in host inside the block's audio cell:
// 40 bytes, little-endian, naturally aligned. Both sides read and write it as plain data; the cell's
// state word publishes it.
#include <cstddef>
#include <cstdint>

namespace tessaro {

struct TransportRecord {
  std::int64_t timeInSamples = 0;  // 0 unless valid
  double ppqPosition = 0.0;        // quarter notes; 0 unless valid
  double bpm = 0.0;                // 0 unless valid
  // Samples of latency that the engine's stages before the hosted plug-ins have added.
  std::int32_t engineLatency = 0;
  std::int32_t isPlaying = 0;  // 1 while the transport plays
  // 1 when tempo, time in samples and quarter-note position were all known.
  std::int32_t valid = 0;
  std::uint8_t reserved[4] = {};
};

static_assert(sizeof(TransportRecord) == 40);
static_assert(offsetof(TransportRecord, engineLatency) == 24);
static_assert(offsetof(TransportRecord, valid) == 32);

}  // namespace tessaro
