#pragma once
// Number conversions with JavaScript's results, where the compiler's casts differ at the edges
// (NaN, infinities, values beyond the target range).
#include <cstdint>

namespace tessaro::audio_engine::jsmath {

// JavaScript's ToUint32: 0 for NaN and infinities, otherwise the value truncated toward zero and
// wrapped modulo 2^32 into [0, 4294967295].
std::int64_t toUint32(double x);

}  // namespace tessaro::audio_engine::jsmath
