#pragma once
// What the timing host keeps of a lane job to describe it in a trace while audio taps are kept:
// the job's own buffers (read again after the effects processed them in place) and the synth time.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/synth/effects/effects_host_records.h"

namespace tessaro::audio_engine::exporter {

class TimedEffectsHost;

struct LaneSnapshot {
  std::int32_t lane = 0;
  const float* left = nullptr;
  const float* right = nullptr;
  std::int32_t frames = 0;
  double time = 0.0;
};

// One snapshot per job while the recorder keeps audio taps and the thread's synth time lies in the
// tap window; otherwise none.
std::vector<LaneSnapshot> laneSnapshots(std::span<const synth::LaneJob> jobs);
// The JSON array of the lanes' levels, taps, parameter changes, multi-effects and gains; writes the
// taps and records the level counters on the way. Phase is "before" or "after".
std::string laneReport(const TimedEffectsHost& host, const std::vector<LaneSnapshot>& snapshots, const char* phase,
                       std::span<const synth::LaneJob> jobs, std::span<const synth::LaneResult> results);

}  // namespace tessaro::audio_engine::exporter
