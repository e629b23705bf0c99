/*
 * Packs a clip's re-pitch settings into one integer: a flag adds a single bit, a numeric setting
 * adds its value shifted to its place.
 */
#include "engine/schedule/stretch/stretcher_options.h"

namespace tessaro::audio_engine::schedule {

std::uint64_t stretcherOptions(const model::RepitchSettings& settings) {
  // Sums in 64 bits, so that out-of-range settings cannot overflow.
  std::int64_t word = std::int64_t{1} << 29;  // OptionEngineFiner
  if (settings.channelsTogether) word += std::int64_t{1} << 28;
  // Shifted whole, without a mask: a pitchQuality of 2 adds 2 << 25, which is bit 26.
  word += static_cast<std::int64_t>(settings.pitchQuality) << 25;
  if (settings.formantCorrection) word += std::int64_t{1} << 24;
  if (settings.smoothening) word += std::int64_t{1} << 23;
  word += static_cast<std::int64_t>(settings.windowSize) << 20;
  if (settings.phaseIndependent) word += std::int64_t{1} << 13;
  word += static_cast<std::int64_t>(settings.detectionMode) << 10;
  word += static_cast<std::int64_t>(settings.transientHandling) << 8;
  if (settings.stretchPrecise) word += std::int64_t{1} << 4;
  return static_cast<std::uint64_t>(word);
}

}  // namespace tessaro::audio_engine::schedule
