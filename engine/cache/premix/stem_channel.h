#pragma once
// Stem channels of a source and the stem segments they are asked for, separated, cached and
// played in: 308700 frames, 7 seconds at 44100 Hz.
#include <cstdint>
#include <optional>

namespace tessaro::audio_engine::render {

inline constexpr std::int64_t kStemSegmentFrames = 308700;

// The stem cache number under which the stem cache files a stem channel (1 vocals -> 0, 2 drums
// -> 2, 3 bass -> 1, 4 melody -> 3, 9 high-quality vocals -> 4, 10 high-quality instrumental ->
// 5); none for a channel that is no stem channel.
constexpr std::optional<std::int32_t> stemCacheNumber(std::int32_t channel) {
  switch (channel) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 1;
    case 4: return 3;
    case 9: return 4;
    case 10: return 5;
    default: return std::nullopt;
  }
}

// The stem segment that holds frame f (not negative).
constexpr std::int64_t stemSegmentOf(std::int64_t frame) { return frame / kStemSegmentFrames; }

}  // namespace tessaro::audio_engine::render
