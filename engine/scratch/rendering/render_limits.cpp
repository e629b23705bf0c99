/*
 * Turns a fractional frame count into a whole one, or throws before a caller can allocate for it.
 */
#include "engine/scratch/rendering/render_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tessaro::audio_engine::scratch {

std::int64_t boundedFrames(double frames, double rate) {
  if (!(frames > 0)) return 0;
  const double usableRate = std::isfinite(rate) && rate > 0 ? std::min(rate, kMaxRenderRate) : kMaxRenderRate;
  // The extra frame allows for counts rounded up; infinity also throws here, before the cast.
  if (frames > kMaxRenderSeconds * usableRate + 1) {
    char text[128];
    std::snprintf(text, sizeof text, "scratch render of %.1f seconds exceeds the limit of %.0f seconds",
                  frames / usableRate, kMaxRenderSeconds);
    throw std::length_error(text);
  }
  return static_cast<std::int64_t>(frames);
}

}  // namespace tessaro::audio_engine::scratch
