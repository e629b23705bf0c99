#pragma once
// The texts of a stop and of a play step, as play notes and events name them.
#include <cstdint>
#include <string>

#include "engine/engine/play/stop_times.h"

namespace tessaro::audio_engine::engine {

// 0 "the control thread", 1 "the render thread", 2 "the message thread", 3 "the session's teardown
// on the message thread", any other "the stop".
const char* stopPhaseName(std::int32_t phase);
// The index 0..3 of the largest of the four part times; ties go to the earliest.
std::int32_t slowestStopPhase(const StopTimes& times);
// "the stop took 2.4 s: 2.1 s waiting for the render thread"
std::string stopNote(const StopTimes& times);
// " (a stop has waited 3.0 s, 2.5 s of it for the message thread)"
std::string stopWaitText(double sinceStop, double sincePhase, std::int32_t phase);
// 0 "seek", 1 "loop", 2 "edit", any other "step".
const char* playStepKindName(std::int32_t kind);

}  // namespace tessaro::audio_engine::engine
