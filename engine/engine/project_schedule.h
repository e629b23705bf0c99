#pragma once
// What the engine derives from a project to schedule it outside a live play (stems requests and
// exports): the settled timeline, the control evaluator with its control source, the export
// schedule and its control updates (empty and null until the project is scheduled). Held behind a
// pointer: the updates point into the schedule.
#include <memory>

#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/schedule/controls/control_updates.h"
#include "engine/schedule/controls/evaluator_control_source.h"
#include "engine/schedule/export_schedule.h"
#include "engine/timeline/mix/settled_timeline.h"

namespace tessaro::audio_engine::engine {

struct ProjectSchedule {
  std::shared_ptr<const model::Project> project;
  timeline::runtime::SettledTimeline timeline;
  std::shared_ptr<const automation::ControlEvaluator> evaluator;
  std::unique_ptr<schedule::EvaluatorControlSource> controls;
  schedule::ExportSchedule schedule;
  std::unique_ptr<schedule::ControlUpdates> updates;
};

}  // namespace tessaro::audio_engine::engine
