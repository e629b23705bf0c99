#pragma once
// The name a play note gives the streamed sources a segment waits for: the audio of each lane whose
// feed status says its stream is not yet available, as the clip of that lane at the plan's first
// beat plays it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/schedule/export_schedule.h"

namespace tessaro::audio_engine::engine {

inline constexpr std::int32_t kStreamWaitStatus = 6;

// The distinct audio keys, joined by ", "; "of its first beat" when no lane maps to a clip source.
std::string streamedSourceName(const schedule::ExportSchedule& plan, const std::vector<std::int32_t>& laneStatuses);

}  // namespace tessaro::audio_engine::engine
