#pragma once

namespace tessaro::audio_engine::engine {

// The delay between what the synth was asked to render and what it records, in seconds: the
// effects latency plus the mixer's extra delay, plus 1024 frames for the equaliser. An effects
// latency of exactly -1 means the host could not tell: then, where plug-ins may load and a host is
// in use (pluginFallback and fallbackAllowed), 512 frames stand in for it and the extra delay is
// left out. Shared by exports, export plays, live plays and the session's telemetry.
double latencySeconds(double effectsLatency, double extraDelay, double sampleRate, bool equalizer,
                      bool pluginFallback, bool fallbackAllowed);

}  // namespace tessaro::audio_engine::engine
