#pragma once
// One planned mix beat: when it renders, which lanes sound on which channels, its notes and the
// points at which the synth receives control updates.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/schedule/beats/lane_step.h"
#include "engine/timeline/beats/beat_play_data.h"

namespace tessaro::audio_engine::timeline::runtime {
class ClipTimeline;
}

namespace tessaro::audio_engine::schedule {

inline constexpr std::size_t kClipLanes = 13;

using LaneClips = std::array<const timeline::runtime::ClipTimeline*, kClipLanes>;

// A lane that sounds at the beat.
struct LaneEntry {
  std::int32_t lane = 0;
  std::uint64_t clipSource = 0;
  bool fromEffect = false;
  timeline::BeatPlayData play;
};

struct BeatPlan {
  std::int32_t beat = 0;
  // Mix seconds of the beat, and the same plus the time offset in force when it was planned.
  double mixTime = 0;
  double renderTime = 0;
  // The beat's length from the beat map, and after lane adjustments.
  double beatSeconds = 0;
  double finalBeatSeconds = 0;
  double timeOffset = 0;
  // Render seconds that the beat's control updates cover.
  double windowStart = 0;
  double windowEnd = 0;
  // In posting order: the production-effects lane first, the mix lane last.
  std::vector<LaneStep> laneSteps;
  std::vector<LaneEntry> laneEntries;
  // The clip of each lane 0 to 12 at the beat, null when none.
  LaneClips laneClips{};
  // The beat's notes in the schedule's notes.
  std::uint64_t firstNote = 0;
  std::uint64_t noteCount = 0;
  // renderTime + the shortest lane beat - 1.5 blocks - 0.1 s.
  double safeTime = 0;
  // The latest note end of the schedule so far.
  double lastNoteEnd = 0;
};

}  // namespace tessaro::audio_engine::schedule
