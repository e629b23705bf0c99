#pragma once
// One records revision as a live play follows it: the project with its settled timeline and
// control evaluator, the control numbers that carry over to the next revision, the cache that
// every plan of this revision shares, and the positions of its clips in their sources. Immutable
// once built.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/automation/evaluator/dynamic_control_numbers.h"
#include "engine/core/memory/memory_account.h"
#include "engine/engine/engine_impl.h"
#include "engine/model/project/project.h"
#include "engine/render/live/live_feed_options.h"
#include "engine/schedule/controls/evaluator_control_source.h"
#include "engine/schedule/stretch/plan_cache.h"
#include "engine/stems/service/controller/stream_clip.h"
#include "engine/timeline/mix/settled_timeline.h"

namespace tessaro::audio_engine::engine {

struct Engine::Impl::View {
  std::shared_ptr<const model::Project> project;
  std::int64_t heapMark = 0;
  timeline::runtime::SettledTimeline timeline;
  std::shared_ptr<const automation::ControlEvaluator> evaluator;
  std::shared_ptr<const schedule::EvaluatorControlSource> controls;
  std::shared_ptr<const automation::DynamicControlNumbers> controlNumbers;
  render::LiveFeedOptions feedOptions;
  std::uint64_t revision = 0;
  bool elastique = false;
  std::int32_t skipLane = -1;
  std::uint64_t stemSolosVersion = 0;
  std::shared_ptr<schedule::PlanCache> planCache;
  // Every clip of the timeline with its source position per mix beat; none for a mix without clips.
  std::shared_ptr<const std::vector<StreamClip>> clips;
  core::memory::Account account;
};

}  // namespace tessaro::audio_engine::engine
