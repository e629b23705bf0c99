#pragma once
// A schedule of one mix track, settled from records of the timeline's fixture library: the clip
// on its lane in every beat record, and its clip source.
#include <memory>

#include "engine/schedule/export_schedule.h"
#include "engine/timeline/mix/settled_timeline.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::render::testing {

// One mix track playing a 120 bpm audio of `beats` beats (half a second each), and a schedule of
// its beats with the clip on its lane.
struct OneClip {
  explicit OneClip(std::int32_t beats, bool typedJingle = false) {
    timeline::fixtures::ProjectRecords records;
    records.addAudio("a", {.bpm = 120, .beats = beats});
    records.addMixTrack("m", "a");
    project = records.build();
    settled = timeline::runtime::settleMixTimeline(project, std::nullopt);
    clip = settled.mixTimeline().clipsByKey().at("m");
    schedule::ClipSource& source = schedule.clipSources.emplace_back();
    source.clip = clip;
    source.audioKey = "a";
    source.typedJingle = typedJingle;
    for (std::int32_t beat = 0; beat < beats; ++beat) {
      schedule::BeatPlan& plan = schedule.beats.emplace_back();
      plan.beat = beat + static_cast<std::int32_t>(clip->startBeat);
      plan.laneClips[static_cast<std::size_t>(clip->lane)] = clip;
    }
  }
  std::shared_ptr<const model::Project> project;
  timeline::runtime::SettledTimeline settled;
  const timeline::runtime::ClipTimeline* clip = nullptr;
  schedule::ExportSchedule schedule;
};

}  // namespace tessaro::audio_engine::render::testing
