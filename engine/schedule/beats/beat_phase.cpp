/*
 * Subtracts the beat's start from the given time: a start at 10 s and 10.25 give 0.25.
 */
#include "engine/schedule/beats/beat_phase.h"

#include "engine/timeline/beats/beat_map.h"

namespace tessaro::audio_engine::schedule {

BeatPhase::BeatPhase(double seconds, std::int32_t beat, const timeline::runtime::BeatMap& beatMap)
    : seconds(seconds), intoBeat(seconds - beatMap.secondsAt(beat)) {}

}  // namespace tessaro::audio_engine::schedule
