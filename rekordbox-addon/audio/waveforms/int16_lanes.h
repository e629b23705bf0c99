#pragma once
// Loads of 16-bit PCM into SSE2 lanes, shared by the loops that mix the channels two samples at a time.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace tessaro::exporter::rekordbox {

// samples[0] and samples[1], sign-extended, in the two low 32-bit lanes; the pair need not be aligned.
inline __m128i int16PairLanes(const std::int16_t* samples) noexcept {
  std::int32_t pair = 0;
  std::memcpy(&pair, samples, sizeof pair);
  const __m128i words = _mm_cvtsi32_si128(pair);
  return _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
}

}  // namespace tessaro::exporter::rekordbox
