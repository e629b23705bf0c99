#pragma once
// What a schedule build is asked for: the output format, the range of mix beats, how stretchers and
// scratches are planned, and the cache of stretch plans to use.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "engine/timeline/beats/beat_play_data.h"


namespace tessaro::audio_engine::schedule {

class PlanCache;

// Factors on a lane's stem gains.
struct StemFactors {
  double drums = 1;
  double bass = 1;
  double melody = 1;
  double vocals = 1;

  bool operator==(const StemFactors&) const = default;
};

struct PlanOptions {
  double sampleRate = 44100;
  // Render block in frames.
  std::int32_t blockSize = 2048;
  std::int32_t firstBeat = 0;
  // Inclusive; none plans to the end of the beat map.
  std::optional<std::int32_t> lastBeat;
  // Render time, less one and a half blocks, at which the beat before firstBeat starts; none: one
  // block.
  std::optional<double> leadSeconds;
  // When set, the schedule's time offset.
  std::optional<double> timeOffset;
  // Without a timeOffset, when set: the default offset is put off until the render's blocks, delayed
  // by this many seconds (the desk's own delay), begin at mix time 0. Every schedule of the mix then
  // renders its frames and blocks (and each block's control values) at the same mix times whatever
  // its first beat, so that schedules of adjacent ranges render alike where they meet.
  std::optional<double> blockGridDelay;
  // Stretch requests carry a lead-in read and are at least 512 frames long.
  bool leadInReads = false;
  // A lane that is not listed uses factors of 1.
  std::map<std::int32_t, StemFactors> laneStemFactors;
  // A stretcher starts prerollBeats before the first beat it must serve instead of at its run's start.
  bool startMidway = false;
  std::int32_t prerollBeats = 1;
  // Channel of the first stretched clip of an audio file.
  std::int32_t firstStretchChannel = 16;
  // Passed to every lane query.
  timeline::ScratchAudio scratchAudio = timeline::ScratchAudio::scratch;
  // Added to a scratch number to give its channel.
  std::int32_t scratchChannelBase = 0;
  // Lane whose source plays unstretched and sets the beat length; -1 none.
  std::int32_t directLane = -1;
  std::shared_ptr<PlanCache> planCache;
};

}  // namespace tessaro::audio_engine::schedule
