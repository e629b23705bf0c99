#pragma once
// The render plan of one project over a range of mix beats: per beat its render time, lane steps
// and notes; for the whole range the stretch conversations, scratch passages and what the render
// reads. Built once, then read by many threads; only the control updates write into its lane steps.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/schedule/beats/beat_plan.h"
#include "engine/schedule/beats/clip_source.h"
#include "engine/schedule/stretch/conversation_plan.h"
#include "engine/schedule/plan_options.h"
#include "engine/schedule/beats/scheduled_note.h"
#include "engine/schedule/beats/scratch_use.h"
#include "engine/schedule/beats/source_file.h"

namespace tessaro::audio_engine::timeline::runtime {
class MixTimeline;
struct BeatMap;
}

namespace tessaro::audio_engine::schedule {

struct ExportSchedule {
  // A copy of the build options, without the plan cache.
  PlanOptions options;
  // Render block in seconds.
  double blockSeconds = 0;
  // Render seconds = mix seconds + time offset, as set at the start of the build.
  double timeOffset = 0;
  // One per clip summary of the settled timeline: its clips, then its sample clips.
  std::vector<ClipSource> clipSources;
  // One per planned mix beat, ascending from the options' first beat.
  std::vector<BeatPlan> beats;
  std::vector<ScheduledNote> notes;
  // Where beats and notes begin among all that were planned: a schedule planned as it renders lets
  // go of what it has rendered. Beat and note indexes (a beat's firstNote among them) count from
  // the first ever planned.
  std::uint64_t beatBase = 0;
  std::uint64_t noteBase = 0;
  // At most one per clip source.
  std::vector<ConversationPlan> conversations;
  std::vector<ScratchUse> scratches;
  // Distinct (key, number) pairs.
  std::vector<SourceFile> sourceFiles;
  double mixEndSeconds = 0;
  // The latest note end over the build, render seconds; 0 when nothing plays.
  double lastNoteEnd = 0;
  std::vector<std::string> diagnostics;
  // Keeps the clips and effect entries that clip sources and scratch uses point at alive.
  std::shared_ptr<const timeline::runtime::MixTimeline> mix;

  // The end of a render window from start: the mix end less trim, extended towards the last note's
  // end by at most 60 seconds, on the block grid.
  double renderEnd(double start, double trim) const;
  // The bytes the schedule holds, for memory accounts.
  std::int64_t estimatedBytes() const;

  // Beats planned so far, those let go of included; a beat or note by its index.
  std::uint64_t plannedBeats() const { return beatBase + beats.size(); }
  std::uint64_t plannedNotes() const { return noteBase + notes.size(); }
  const BeatPlan& beat(std::uint64_t index) const { return beats[index - beatBase]; }
  BeatPlan& beat(std::uint64_t index) { return beats[index - beatBase]; }
  const ScheduledNote& note(std::uint64_t index) const { return notes[index - noteBase]; }
};

struct GridBeat {
  std::uint64_t index = 0;
  double renderTime = 0;
  double offset = 0;
};

// The first beat from startIndex on whose distance to `beat` is a whole multiple of period: its
// index, render time and the render offset of `beat` against it.
std::optional<GridBeat> nextBeatOnGrid(const std::vector<BeatPlan>& beats, std::uint64_t startIndex, double beat,
                                       double period, const timeline::runtime::BeatMap& beatMap);

}  // namespace tessaro::audio_engine::schedule
