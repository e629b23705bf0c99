#pragma once

#include <cstdint>

namespace tessaro::audio_engine::codec {

// Above the highest rate audio is recorded at. swresample builds filter tables that grow with the
// two rates when they share no large divisor: a file that claims hundreds of megahertz would take
// seconds and gigabytes before its first sample.
inline constexpr std::int64_t kHighestSampleRate = 768000;

inline constexpr bool isResamplableRate(std::int64_t rate) { return rate > 0 && rate <= kHighestSampleRate; }

}  // namespace tessaro::audio_engine::codec
