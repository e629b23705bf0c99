#pragma once
// What the coverage of a play reads of one segment in a step: its plan (each beat's number and play
// time), how many of its beats play, what its feed misses and whether the feed covers a beat.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/render/live/live_feed_options.h"
#include "engine/schedule/export_schedule.h"

namespace tessaro::audio_engine::engine {

struct CoverageSegment {
  const schedule::ExportSchedule* plan = nullptr;
  // The beats below it play: min(plan limit, the plan's beats).
  std::uint64_t beatLimit = 0;
  std::vector<render::MissingInput> missing;
  // The feed covers every beat through the index (its ready-through report).
  std::function<bool(std::uint64_t index)> covered;
};

}  // namespace tessaro::audio_engine::engine
