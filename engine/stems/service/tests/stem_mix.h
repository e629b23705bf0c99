#pragma once
// A planned mix for the stems controller's tests: tracks of 32 beats at 120 bpm on their own audio,
// joined by 8-beat transitions, each with its vocals turned down to 0.6 so that its stems are
// needed, settled from the timeline fixtures' records and built into an export schedule.
#include <memory>
#include <string>

#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/schedule/controls/evaluator_control_source.h"
#include "engine/schedule/export_schedule.h"
#include "engine/timeline/mix/settled_timeline.h"

namespace tessaro::audio_engine::stems::testing {

struct StemMix {
  explicit StemMix(int tracks, double vocals = 0.6);

  // The first listed beat at or after which the track's clip plays.
  std::int32_t firstBeatOf(const std::string& mixDataKey) const;

  std::shared_ptr<const model::Project> project;
  timeline::runtime::SettledTimeline settled;
  std::shared_ptr<const automation::ControlEvaluator> evaluator;
  std::unique_ptr<schedule::EvaluatorControlSource> controls;
  schedule::ExportSchedule schedule;
};

// Source frames of each track's audio: 16 s.
inline constexpr std::int64_t kMixSourceFrames = 16 * 44100;

}  // namespace tessaro::audio_engine::stems::testing
