/*
 * Runs one builder twice over the same range: survey plans and drops each beat, then replays, and
 * planUntil plans on demand from there. planUntil must follow a survey that returned true, because
 * only replay takes the builder back to the first beat.
 */
#include "engine/schedule/schedule_planner.h"

namespace tessaro::audio_engine::schedule {

SchedulePlanner::SchedulePlanner(const model::Project& project, const timeline::runtime::SettledTimeline& settled,
                                 const ControlSource& controls, const PlanOptions& options)
    : builder_(nullptr, project, settled, controls, options) {}

bool SchedulePlanner::survey(const std::function<bool()>& stopped, const std::function<void(const BeatPlan&)>& onBeat) {
  builder_.start();
  while (true) {
    if (stopped && stopped()) return false;
    if (!builder_.planNext()) break;
    ExportSchedule& planned = builder_.schedule();
    if (onBeat) onBeat(planned.beats.back());
    // Comes after onBeat, since it drops the notes of the beat just planned.
    builder_.release(planned.plannedBeats());
  }
  builder_.finish();
  builder_.replay();
  return true;
}

bool SchedulePlanner::planUntil(std::uint64_t count, const std::function<bool()>& stopped) {
  while (!complete_ && builder_.schedule().plannedBeats() < count) {
    if (stopped && stopped()) return false;
    // Only a failed planNext sets this: on a range of 10 beats planUntil(10) leaves it false and
    // planUntil(11) sets it.
    complete_ = !builder_.planNext();
  }
  return true;
}

}  // namespace tessaro::audio_engine::schedule
