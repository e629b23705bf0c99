/*
 * Builds a small project from fixture records, settles it into a timeline and plans the export
 * schedule over it, keeping the result of each stage as a member. Each stage takes what the ones
 * before it made, so the order of the constructor's last five assignments matters.
 */
#include "engine/stems/service/tests/stem_mix.h"

#include <cmath>

#include "engine/model/controls/control_registry.h"
#include "engine/schedule/schedule_builder.h"
#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::stems::testing {

StemMix::StemMix(int tracks, double vocals) {
  timeline::fixtures::ProjectRecords records;
  timeline::fixtures::AudioShape audio;
  audio.beats = 32;
  for (int i = 0; i < tracks; ++i) {
    const std::string n = std::to_string(i);
    records.addAudio("a" + n, audio)["sampleRate"] = 44100;
    records.addMixTrack("m" + n, "a" + n);
    records.addAutomation("v" + n, "m" + n, "virtual-stems-vocals", {{0, vocals}, {32, vocals}});
    // The last track has no successor to join: three tracks get t0 and t1.
    if (i + 1 < tracks) records.addTransition("t" + n, "m" + n, 8)["mixTrackAnchor"] = 1;
  }
  project = records.build();
  settled = timeline::runtime::settleMixTimeline(project, std::nullopt);
  evaluator = automation::makeControlEvaluator(*project, settled, model::controlRegistry(), {});
  controls = std::make_unique<schedule::EvaluatorControlSource>(evaluator);
  schedule = schedule::buildExportSchedule(*project, settled, *controls, {});
}

std::int32_t StemMix::firstBeatOf(const std::string& mixDataKey) const {
  const auto* clip = settled.mixTimeline().clipsByKey().at(mixDataKey);
  // A clip that starts at beat 24.5 gives 25.
  const auto start = static_cast<std::int32_t>(std::ceil(clip->startBeat));
  for (const schedule::BeatPlan& beat : schedule.beats) {
    if (beat.beat >= start) return beat.beat;
  }
  // Reached when no listed beat is at or after the clip's start.
  return start;
}

}  // namespace tessaro::audio_engine::stems::testing
