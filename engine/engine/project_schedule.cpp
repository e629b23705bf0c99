/*
 * Derives what a project needs for scheduling in order of dependence: the timeline first, the
 * evaluator over it, the control source over the evaluator, then the export schedule and last its
 * updates. The two halves can be called apart: the controls alone, or the schedule added later to
 * the same object.
 */
#include "engine/engine/project_schedule.h"

#include "engine/engine/engine_impl.h"
#include "engine/model/controls/control_registry.h"
#include "engine/protocol/options/render_scope.h"
#include "engine/schedule/plan_options.h"
#include "engine/schedule/schedule_builder.h"

namespace tessaro::audio_engine::engine {

std::unique_ptr<ProjectSchedule> Engine::Impl::makeProjectSchedule(std::shared_ptr<const model::Project> project,
                                                                   const schedule::PlanOptions& options,
                                                                   const std::optional<host::RenderScope>& scope) {
  std::unique_ptr<ProjectSchedule> made = makeProjectControls(std::move(project), scope);
  scheduleProject(*made, options);
  return made;
}

std::unique_ptr<ProjectSchedule> Engine::Impl::makeProjectControls(std::shared_ptr<const model::Project> project,
                                                                   const std::optional<host::RenderScope>& scope) {
  auto made = std::make_unique<ProjectSchedule>();
  made->project = std::move(project);
  // The project parameter is empty after the move, so the later steps read the project through the
  // result.
  made->timeline = timeline::runtime::settleMixTimeline(made->project, scope);
  automation::EvaluatorOptions evaluation;
  // One block is 2048 / 44100 s, about 46.4 ms.
  evaluation.blockSeconds = kBlockSeconds;
  made->evaluator =
      automation::makeControlEvaluator(*made->project, made->timeline, model::controlRegistry(), evaluation);
  made->controls = std::make_unique<schedule::EvaluatorControlSource>(made->evaluator);
  return made;
}

void Engine::Impl::scheduleProject(ProjectSchedule& made, const schedule::PlanOptions& options) {
  made.schedule = schedule::buildExportSchedule(*made.project, made.timeline, *made.controls, options);
  // Built last because the updates refer to this schedule; replacing the schedule means building
  // them again.
  made.updates = std::make_unique<schedule::ControlUpdates>(made.schedule, made.timeline, made.evaluator);
}

// Plans from the given beat with no render scope, at the rate and block size of the output ring.
std::unique_ptr<ProjectSchedule> Engine::Impl::makeProjectScheduleFrom(std::shared_ptr<const model::Project> project,
                                                                       std::int32_t firstBeat) {
  schedule::PlanOptions options;
  options.sampleRate = kSampleRate;
  options.blockSize = kBlockFrames;
  options.firstBeat = firstBeat;
  return makeProjectSchedule(std::move(project), options, std::nullopt);
}

}  // namespace tessaro::audio_engine::engine
