/*
 * Works out, block by block, the control values of a schedule's lane steps and stores them in the
 * steps. prepareThrough walks the beats in order on the calling thread, because the cursor and the
 * lanes' active controls carry over from step to step, and makes one job per step. fillJobs then
 * runs jobs in parallel, which works because a job writes to its own step alone. Jobs point into
 * the schedule, so its beats and steps must stay where they are in the meantime.
 */
#include "engine/schedule/control_updates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "engine/core/checked_conversions.h"
#include "engine/core/js_number_conversions.h"
#include "engine/core/thread_pool.h"
#include "engine/timeline/lane_index.h"
#include "engine/timeline/mix_timeline.h"
#include "engine/timeline/settled_timeline.h"

namespace tessaro::audio_engine::schedule {

namespace {

constexpr std::int32_t kProductionLane = 17;
constexpr std::int64_t kJobGrain = 8;

}  // namespace

// Widens the step's window to whole blocks and counts the block times at both ends. With blocks of
// 0.5 s and a window from 1.2 to 2.1, the first is 1.0 and the end 2.5, so the count is 3 + 1 = 4:
// 1.0, 1.5, 2.0 and 2.5. Rounding absorbs the error of the division.
BlockSpan blockSpan(const LaneStep& step, double blockSeconds) {
  const double first = std::floor(step.windowStart / blockSeconds) * blockSeconds;
  const double count = jsmath::round((std::ceil(step.windowEnd / blockSeconds) * blockSeconds - first) / blockSeconds) + 1;
  return {first, core::saturatingCast<std::int32_t>(count)};
}

// globalControls_ reads the evaluator_ member, as the parameter has been moved from by then;
// evaluator_ must therefore be initialized first. A NaN cursor means that no step has set a
// position yet.
ControlUpdates::ControlUpdates(ExportSchedule& schedule, const timeline::runtime::SettledTimeline& settled,
                               std::shared_ptr<const automation::ControlEvaluator> evaluator)
    : schedule_(&schedule),
      mix_(settled.mix),
      evaluator_(std::move(evaluator)),
      globalControls_(evaluator_->globalControls()),
      cursorBeat_(std::numeric_limits<double>::quiet_NaN()) {
  clipsByBeat_.resize(schedule.beats.size());
  previousClipsByBeat_.resize(schedule.beats.size());
}

void ControlUpdates::prepareThrough(std::uint64_t last) {
  const automation::ControlEvaluator& evaluator = *evaluator_;
  const double blockSeconds = schedule_->blockSeconds;
  while (preparedBeats_ <= last && preparedBeats_ < schedule_->beats.size()) {
    const std::uint64_t k = preparedBeats_;
    BeatPlan& beat = schedule_->beats[k];
    clipsByBeat_[k] = evaluator.clipsAround(beat.beat);
    previousClipsByBeat_[k] = evaluator.clipsAt(beat.beat - 1);
    for (LaneStep& step : beat.laneSteps) {
      // A step without a beat position goes on from where the step before it left the cursor,
      // whatever its lane.
      if (!std::isnan(step.beatPosition)) cursorBeat_ = step.beatPosition;
      std::vector<std::int32_t> controls;
      if (step.lane == kProductionLane) {
        controls = globalControls_;
      } else {
        std::vector<const timeline::runtime::ClipTimeline*> candidates;
        const auto addCandidate = [&candidates](const timeline::runtime::ClipTimeline* clip) {
          if (clip != nullptr && std::find(candidates.begin(), candidates.end(), clip) == candidates.end()) {
            candidates.push_back(clip);
          }
        };
        if (step.lane >= 0 && step.lane < static_cast<std::int32_t>(automation::kClipLanes)) {
          const timeline::runtime::LaneIndex* index = mix_->laneIndex();
          if (!std::isnan(cursorBeat_) && index != nullptr) {
            addCandidate(index->playAt(step.lane, cursorBeat_, timeline::ScratchAudio::clip).clip);
          }
          addCandidate(clipsByBeat_[k][static_cast<std::size_t>(step.lane)]);
          for (const timeline::runtime::ClipTimeline* clip : beat.laneClips) {
            if (clip != nullptr && clip->lane == step.lane) addCandidate(clip);
          }
        }
        controls = evaluator.activeControls(step.lane, candidates);
        std::vector<std::int32_t>& previous = activeByLane_[step.lane];
        // Copied before the departing controls are appended, so that these get one more step and
        // no further ones. With previous {1008, 1009} and now {1009}, the job gets {1009, 1008}
        // and the lane remembers {1009}.
        std::vector<std::int32_t> now = controls;
        const std::unordered_set<std::int32_t> current(controls.begin(), controls.end());
        for (const std::int32_t control : previous) {
          if (!current.contains(control)) controls.push_back(control);
        }
        previous = std::move(now);
      }
      const BlockSpan span = blockSpan(step, blockSeconds);
      if (span.blockCount >= 1) {
        double time = span.firstBlockTime;
        // Added up one block at a time, as run does, so that rounding gives the same time as run's
        // last block.
        for (std::int32_t i = 1; i < span.blockCount; ++i) time += blockSeconds;
        cursorBeat_ = evaluator.beatAt(time, step.timeOffset);
      }
      jobs_.push_back(Job{&step, std::move(controls), k, false});
    }
    jobOffsets_.push_back(jobs_.size());
    ++preparedBeats_;
  }
}

void ControlUpdates::update(std::uint64_t first, std::uint64_t last) {
  prepareThrough(last);
  const std::uint64_t n = std::min(preparedBeats_, last + 1);
  std::vector<Job*> pending;
  // The jobs of beat k lie from jobOffsets_[k] up to jobOffsets_[k + 1]. Finished ones are passed
  // over, so ranges may overlap between calls.
  for (std::uint64_t i = jobOffsets_[std::min(n, first)]; i < jobOffsets_[n]; ++i) {
    if (!jobs_[i].done) pending.push_back(&jobs_[i]);
  }
  fillJobs(pending);
}

void ControlUpdates::fillJobs(const std::vector<Job*>& jobs) {
  core::parallelFor(
      static_cast<std::int64_t>(jobs.size()), kJobGrain,
      [this, &jobs](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) run(*jobs[static_cast<std::size_t>(i)]);
      },
      maxWorkers_);
}

void ControlUpdates::run(Job& job) const {
  const automation::ControlEvaluator& evaluator = *evaluator_;
  LaneStep& step = *job.step;
  const std::int32_t lane = step.lane;
  const automation::LaneClips& clips =
      lane == kProductionLane ? previousClipsByBeat_[job.beatIndex] : clipsByBeat_[job.beatIndex];
  const double blockSeconds = schedule_->blockSeconds;
  const BlockSpan span = blockSpan(step, blockSeconds);
  // A window that ends well before it starts gives a negative count; the step then gets its lane
  // and first block time, and its other update fields stay as they were.
  if (span.blockCount < 0) {
    step.updateLane = lane;
    step.firstBlockTime = span.firstBlockTime;
    job.done = true;
    return;
  }
  const std::size_t count = job.controls.size();
  std::vector<float> defaults(count);
  std::vector<double> laneDefaults(count);
  for (std::size_t c = 0; c < count; ++c) {
    defaults[c] = evaluator.defaultValue(job.controls[c]);
    laneDefaults[c] = evaluator.laneDefault(lane, job.controls[c]);
  }
  const auto blocks = static_cast<std::size_t>(span.blockCount);
  // One row per control that departs from its default, in order of first departure.
  std::vector<std::int32_t> departed;
  std::vector<std::vector<float>> rows;
  std::vector<std::int32_t> rowOf(count, -1);
  double time = span.firstBlockTime;
  for (std::size_t i = 0; i < blocks; ++i, time += blockSeconds) {
    const double beat = evaluator.beatAt(time, step.timeOffset);
    for (std::size_t c = 0; c < count; ++c) {
      // Rounded to float before the comparison, so a difference too small for a float is no
      // departure.
      const float value = jsmath::fround(evaluator.laneValue(lane, beat, job.controls[c], clips, laneDefaults[c]));
      if (value == defaults[c]) continue;
      if (rowOf[c] < 0) {
        rowOf[c] = static_cast<std::int32_t>(rows.size());
        // NaN stays in the blocks where the control is at its default.
        rows.emplace_back(blocks, std::numeric_limits<float>::quiet_NaN());
        departed.push_back(job.controls[c]);
      }
      rows[static_cast<std::size_t>(rowOf[c])][i] = value;
    }
  }
  std::vector<float> values(blocks * rows.size());
  for (std::size_t i = 0; i < blocks; ++i) {
    // Turns the rows into block order: with 2 rows, block 3 takes places 6 and 7.
    for (std::size_t k = 0; k < rows.size(); ++k) values[k + i * rows.size()] = rows[k][i];
  }
  step.updateLane = lane;
  step.firstBlockTime = span.firstBlockTime;
  step.blockCount = span.blockCount;
  step.updateControls = std::move(departed);
  step.updateValues = std::move(values);
  job.done = true;
}

void fillAllControlUpdates(ExportSchedule& schedule, const timeline::runtime::SettledTimeline& settled,
                           std::shared_ptr<const automation::ControlEvaluator> evaluator, std::int32_t maxWorkers) {
  ControlUpdates updates(schedule, settled, std::move(evaluator));
  updates.setMaxWorkers(maxWorkers);
  if (schedule.beats.empty()) return;
  updates.prepareThrough(schedule.beats.size() - 1);
  std::vector<ControlUpdates::Job*> jobs;
  for (ControlUpdates::Job& job : updates.jobs()) {
    // Steps whose window has a NaN end get no updates here.
    if (!std::isnan(job.step->windowStart) && !std::isnan(job.step->windowEnd)) jobs.push_back(&job);
  }
  updates.fillJobs(jobs);
}

}  // namespace tessaro::audio_engine::schedule
