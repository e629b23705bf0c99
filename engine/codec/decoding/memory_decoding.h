#pragma once
// Decodes a whole audio file held in memory (a stem segment) into one float vector per channel at
// the decoder's own rate, without resampling or channel mixing.
#include <cstdint>
#include <span>
#include <vector>

namespace tessaro::audio_engine::codec {

struct MemoryAudio {
  std::int32_t rate = 0;
  std::vector<std::vector<float>> channels;
};

// Throws std::runtime_error on every failure; never returns an empty result.
MemoryAudio decodeMemory(std::span<const std::uint8_t> bytes);

}  // namespace tessaro::audio_engine::codec
