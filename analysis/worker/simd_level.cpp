/*
 * Picks the highest level that the CPU and the OS both support and caps it with an optional
 * override; detectSimdLevel supplies the live CPU words and the environment value and keeps the
 * answer.
 */
#include "analysis/worker/simd_level.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tessaro::inference {

SimdLevel simdLevelFor(const CpuIdWords& words, const char* override) {
  // SSE2 belongs to the x86-64 baseline and needs no test.
  SimdLevel level = SimdLevel::Sse2;
  if (vectorStateUsable(words) && (words.leaf1Ecx & (1u << 28)) != 0) {
    level = SimdLevel::Avx;
    // FMA and AVX2 are both required; a CPU with one of them stays at Avx.
    if ((words.leaf1Ecx & (1u << 12)) != 0 && (words.leaf7Ebx & (1u << 5)) != 0) level = SimdLevel::Avx2Fma;
  }
  if (override == nullptr) return level;
  const std::string_view asked = override;
  const struct {
    std::string_view name;
    SimdLevel level;
  } choices[] = {{"scalar", SimdLevel::Scalar}, {"sse2", SimdLevel::Sse2}, {"avx", SimdLevel::Avx}, {"avx2", SimdLevel::Avx2Fma}};
  for (const auto& choice : choices) {
    // min relies on the enumerators rising with capability: "avx2" on an AVX-only CPU still gives
    // Avx.
    if (choice.name == asked) return std::min(level, choice.level);
  }
  return level;
}

SimdLevel detectSimdLevel() {
  static const SimdLevel level = simdLevelFor(readCpuIdWords(), std::getenv("TSO_SIMD"));
  return level;
}

std::string simdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::Scalar: return "scalar";
    case SimdLevel::Sse2: return "SSE2";
    case SimdLevel::Avx: return "AVX";
    case SimdLevel::Avx2Fma: return "AVX2+FMA";
  }
  return "unknown";
}

}  // namespace tessaro::inference
