#pragma once
// Bounds that keep the timeline's per-beat work finite whatever the records say: a mix, a clip's
// repeated beats, an unquantized clip's beats, an effect and a clip's render beats each stay within
// maxMixBeats (2^20 beats, about six days at 120 bpm).
#include <cstdint>

namespace tessaro::audio_engine::timeline::runtime {

inline constexpr std::int32_t maxMixBeats = 1 << 20;

}  // namespace tessaro::audio_engine::timeline::runtime
