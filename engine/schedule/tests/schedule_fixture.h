#pragma once
// Settled projects with their evaluator and control source, for the schedule's tests.
#include <memory>
#include <string>

#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/schedule/controls/evaluator_control_source.h"
#include "engine/schedule/export_schedule.h"
#include "engine/timeline/mix/settled_timeline.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::schedule::testing {

namespace fixtures = timeline::fixtures;
using nlohmann::json;

struct PlannedMix {
  std::shared_ptr<const model::Project> project;
  timeline::runtime::SettledTimeline settled;
  std::shared_ptr<const automation::ControlEvaluator> evaluator;
  std::unique_ptr<EvaluatorControlSource> controls;

  ExportSchedule plan(const PlanOptions& options = {}) const;
};

std::unique_ptr<PlannedMix> prepare(const fixtures::ProjectRecords& records);

// `tracks` mix tracks "m0", "m1", ... of 32 beats at 120 bpm, each on its own audio "a0", "a1", ...
// unless `sharedAudio`, joined by 8-beat transitions.
fixtures::ProjectRecords tracks(int count, bool sharedAudio = false);

}  // namespace tessaro::audio_engine::schedule::testing
