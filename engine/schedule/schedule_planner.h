#pragma once
// Plans an export's schedule as the render goes, so that what it holds follows how far it plans
// ahead and not the mix's length. A first pass plans every beat of the range and lets go of each
// at once, keeping what is not per beat (clip sources, stretch conversations, scratches,
// diagnostics, the last note's end); a second pass plans the same beats again as they are asked
// for, and lets go of those the render has passed.
#include <cstdint>
#include <functional>

#include "engine/schedule/export_schedule.h"
#include "engine/schedule/schedule_builder.h"

namespace tessaro::audio_engine::schedule {

class SchedulePlanner {
 public:
  // The inputs must outlive the planner, and the planner the schedule it hands out.
  SchedulePlanner(const model::Project& project, const timeline::runtime::SettledTimeline& settled,
                  const ControlSource& controls, const PlanOptions& options);

  // The first pass. `onBeat` sees each beat while its notes are in the schedule; `stopped` is asked
  // before each beat, and a yes ends the pass (false) with the schedule unusable.
  bool survey(const std::function<bool()>& stopped, const std::function<void(const BeatPlan&)>& onBeat);
  // The second pass: plans beats until `count` are planned or the range ends; false when `stopped`
  // said yes first.
  bool planUntil(std::uint64_t count, const std::function<bool()>& stopped);
  bool complete() const { return complete_; }
  // Lets go of the beats before `beat` and of their notes.
  void release(std::uint64_t beat) { builder_.release(beat); }

  ExportSchedule& schedule() { return builder_.schedule(); }
  const ExportSchedule& schedule() const { return builder_.schedule(); }

 private:
  detail::Builder builder_;
  bool complete_ = false;
};

}  // namespace tessaro::audio_engine::schedule
