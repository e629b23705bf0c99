#pragma once
// Scratch renders are bounded: a pattern whose rendering, stretching or fitting would last more
// than ten minutes fails with an error text instead of allocating its frames.
#include <cstdint>

namespace tessaro::audio_engine::scratch {

inline constexpr double kMaxRenderSeconds = 600.0;
// The highest rate the limit counts with, so that a wild rate cannot stretch it.
inline constexpr double kMaxRenderRate = 384000.0;

// A frame count of a render at `rate`: 0 for NaN or a count below 0; throws std::length_error
// ("scratch render of N seconds exceeds the limit of 600 seconds") for more than ten minutes.
std::int64_t boundedFrames(double frames, double rate);

}  // namespace tessaro::audio_engine::scratch
