/*
 * Turns test records into a settled project with its evaluator and control source, and makes the
 * standard chain of tracks the schedule tests start from.
 */
#include "engine/schedule/tests/schedule_fixture.h"

#include "engine/model/controls/control_registry.h"
#include "engine/schedule/schedule_builder.h"

namespace tessaro::audio_engine::schedule::testing {

ExportSchedule PlannedMix::plan(const PlanOptions& options) const {
  return buildExportSchedule(*project, settled, *controls, options);
}

std::unique_ptr<PlannedMix> prepare(const fixtures::ProjectRecords& records) {
  auto mix = std::make_unique<PlannedMix>();
  mix->project = records.build();
  // Each step needs the one before: settling reads the project, the evaluator reads both, and the
  // control source wraps the evaluator.
  mix->settled = timeline::runtime::settleMixTimeline(mix->project, std::nullopt);
  mix->evaluator = automation::makeControlEvaluator(*mix->project, mix->settled, model::controlRegistry(), {});
  mix->controls = std::make_unique<EvaluatorControlSource>(mix->evaluator);
  return mix;
}

fixtures::ProjectRecords tracks(int count, bool sharedAudio) {
  fixtures::ProjectRecords records;
  fixtures::AudioShape audio;
  audio.beats = 32;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const std::string audioKey = sharedAudio ? "a0" : "a" + n;
    // A shared audio is added once, with the first track; the later tracks just refer to its key.
    if (!sharedAudio || i == 0) records.addAudio(audioKey, audio)["sampleRate"] = 44100;
    records.addMixTrack("m" + n, audioKey);
    // A transition belongs to the track it leaves, so the last track has none: three tracks get
    // "t0" and "t1".
    if (i + 1 < count) records.addTransition("t" + n, "m" + n, 8)["mixTrackAnchor"] = 1;
  }
  return records;
}

}  // namespace tessaro::audio_engine::schedule::testing
