#pragma once
// The level of the hand-vectorised signal-processing kernels, chosen once per process from what the
// CPU and the OS support, and lowered (never raised) by TSO_SIMD.
#include <cstdint>
#include <string>

#include "analysis/worker/cpu_id.h"

namespace tessaro::inference {

enum class SimdLevel : std::int32_t { Scalar = 0, Sse2 = 1, Avx = 2, Avx2Fma = 3 };

// The process's level, detected on first use (thread-safe) and kept.
SimdLevel detectSimdLevel();
// The level for given CPU words and a TSO_SIMD value (null when unset).
SimdLevel simdLevelFor(const CpuIdWords& words, const char* override);
// "scalar", "SSE2", "AVX", "AVX2+FMA"; "unknown" for any other value.
std::string simdLevelName(SimdLevel level);

}  // namespace tessaro::inference
