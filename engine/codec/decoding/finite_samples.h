#pragma once
// Decoded samples that are not finite numbers (NaN or infinities, which a float file can hold)
// become 0 where decoded audio enters the engine: they would make a stretcher spin and spread
// through every filter downstream.
#include <cmath>
#include <cstddef>
#include <string>

namespace tessaro::audio_engine::codec {

// Replaces every non-finite sample by 0; returns how many there were.
inline std::size_t zeroNonFinite(float* samples, std::size_t count) noexcept {
  std::size_t replaced = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(samples[i])) {
      samples[i] = 0.0f;
      ++replaced;
    }
  }
  return replaced;
}

// The one diagnostic of a source whose decoded samples held such values.
inline std::string nonFiniteSamplesText(const std::string& audioKey) {
  return "audio " + audioKey + " holds samples that are not finite numbers; they play as silence";
}

}  // namespace tessaro::audio_engine::codec
