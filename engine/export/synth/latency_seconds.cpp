/*
 * Adds up the delays in seconds; at 44100 Hz the equaliser's 1024 frames are about 0.0232 s and
 * the fallback's 512 about 0.0116 s.
 */
#include "engine/export/synth/latency_seconds.h"

namespace tessaro::audio_engine::engine {

double latencySeconds(double effectsLatency, double extraDelay, double sampleRate, bool equalizer,
                      bool pluginFallback, bool fallbackAllowed) {
  const double equalizerSeconds = equalizer ? 1024.0 / sampleRate : 0.0;
  if (effectsLatency != -1.0) return effectsLatency + extraDelay + equalizerSeconds;
  if (pluginFallback && fallbackAllowed) return 512.0 / sampleRate + equalizerSeconds;
  return equalizerSeconds;
}

}  // namespace tessaro::audio_engine::engine
