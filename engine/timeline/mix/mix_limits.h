#pragma once
// Bounds that keep the timeline's per-beat work finite whatever the records say: a mix, a clip's
// repeated beats, an unquantized clip's beats, an effect and a clip's render beats each stay within
// maxMixBeats (2^20 beats, about six days at 120 bpm). A mix beat lasts at most maxBeatSeconds (a
// tempo of 4 bpm), the longest clip beat the beat map takes, so no beat's span sizes without bound.
#include <cstdint>

namespace tessaro::audio_engine::timeline::runtime {

inline constexpr std::int32_t maxMixBeats = 1 << 20;
inline constexpr double maxBeatSeconds = 15.0;

}  // namespace tessaro::audio_engine::timeline::runtime
