#pragma once
// What the device output's render callback publishes for the session: which anchor it serves,
// whether a block of it has been heard, the block that plays, its peaks and the running counts.
// 35 words, copied under a sequence counter.
#include <array>
#include <cstdint>

#include "engine/engine/render/audio_block.h"

namespace tessaro::audio_engine::engine {

inline constexpr std::size_t kPeakHistory = 16;

struct PeakPair {
  float left = 0.0f;
  float right = 0.0f;
};

struct DeviceStatus {
  std::uint64_t anchorId = 0;
  std::uint8_t preview = 0;
  std::uint8_t playing = 0;  // a block of the anchor has been taken
  std::uint8_t ended = 0;    // the source delivered its end block
  std::uint8_t padding[5] = {};
  BlockMetadata meta;         // of the block that plays
  std::int32_t position = 0;  // frames of that block played, 0 .. 2048
  float peakLeft = 0.0f;
  float peakRight = 0.0f;
  float padding2 = 0.0f;
  std::array<PeakPair, kPeakHistory> peakHistory{};  // newest first
  std::uint64_t historyCount = 0;
  std::uint64_t framesDelivered = 0;
  std::uint64_t missedBuffers = 0;
  std::uint64_t callbacks = 0;
};
static_assert(sizeof(DeviceStatus) == 35 * 8);

}  // namespace tessaro::audio_engine::engine
