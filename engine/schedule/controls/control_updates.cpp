#include "engine/schedule/controls/control_updates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/core/threads/thread_pool.h"
#include "engine/timeline/mix/lane_index.h"
#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/mix/settled_timeline.h"

namespace tessaro::audio_engine::schedule {

namespace {

constexpr std::int32_t kProductionLane = 17;
constexpr std::int64_t kJobGrain = 8;

}  // namespace

BlockSpan blockSpan(const LaneStep& step, double blockSeconds) {
  const double first = std::floor(step.windowStart / blockSeconds) * blockSeconds;
  const double count = jsmath::round((std::ceil(step.windowEnd / blockSeconds) * blockSeconds - first) / blockSeconds) + 1;
  return {first, core::saturatingCast<std::int32_t>(count)};
}

ControlUpdates::ControlUpdates(ExportSchedule& schedule, const timeline::runtime::SettledTimeline& settled,
                               std::shared_ptr<const automation::ControlEvaluator> evaluator)
    : schedule_(&schedule),
      mix_(settled.mix),
      evaluator_(std::move(evaluator)),
      globalControls_(evaluator_->globalControls()),
      cursorBeat_(std::numeric_limits<double>::quiet_NaN()) {
  clipsBase_ = schedule.beatBase;
  jobsBeat_ = schedule.beatBase;
  preparedBeats_ = schedule.beatBase;
}

void ControlUpdates::prepareThrough(std::uint64_t last) {
  const automation::ControlEvaluator& evaluator = *evaluator_;
  const double blockSeconds = schedule_->blockSeconds;
  const std::uint64_t first = preparedBeats_;
  const std::uint64_t end = std::min<std::uint64_t>(last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1,
                                                    schedule_->plannedBeats());
  if (first >= end) return;
  // Everything is worked out aside and kept only once it all succeeded, so a failure leaves the
  // prepared beats as they were.
  const std::uint64_t beats = end - first;
  // The clips at each beat, and at the beat before it, which is mostly the previous beat's.
  std::vector<automation::LaneClips> at(beats);
  std::vector<automation::LaneClips> before(beats);
  const auto beatOf = [&](std::uint64_t i) { return schedule_->beat(first + i).beat; };
  core::parallelFor(
      static_cast<std::int64_t>(beats), 16,
      [&](std::int64_t begin, std::int64_t stop) {
        for (std::int64_t i = begin; i < stop; ++i) at[static_cast<std::size_t>(i)] = evaluator.clipsAt(beatOf(i));
      },
      maxWorkers_);
  core::parallelFor(
      static_cast<std::int64_t>(beats), 16,
      [&](std::int64_t begin, std::int64_t stop) {
        for (std::int64_t i = begin; i < stop; ++i) {
          const auto k = static_cast<std::size_t>(i);
          before[k] = k > 0 && beatOf(k - 1) == beatOf(k) - 1 ? at[k - 1] : evaluator.clipsAt(beatOf(k) - 1);
        }
      },
      maxWorkers_);
  std::vector<automation::LaneClips> around(at);
  for (std::uint64_t k = 0; k < beats; ++k) {
    for (std::size_t lane = 0; lane < automation::kClipLanes; ++lane) {
      if (around[k][lane] == nullptr) around[k][lane] = before[k][lane];
    }
  }

  // Each step's lane is queried at the cursor: the step's own beat position when it has one, else
  // where the steps before it left the cursor (the beat of their last block).
  struct Pending {
    LaneStep* step;
    std::uint64_t beatIndex;
    double cursor;
    // Where the step leaves the cursor, when it has a block.
    double advance;
    bool moves;
    std::vector<std::int32_t> controls;
  };
  std::vector<Pending> pending;
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t k = first; k < end; ++k) {
    for (LaneStep& step : schedule_->beat(k).laneSteps) pending.push_back(Pending{&step, k, NAN, NAN, false, {}});
    offsets.push_back(pending.size());
  }
  core::parallelFor(
      static_cast<std::int64_t>(pending.size()), 64,
      [&](std::int64_t begin, std::int64_t stop) {
        for (std::int64_t i = begin; i < stop; ++i) {
          Pending& job = pending[static_cast<std::size_t>(i)];
          const BlockSpan span = blockSpan(*job.step, blockSeconds);
          if (span.blockCount < 1) continue;
          double time = span.firstBlockTime;
          for (std::int32_t b = 1; b < span.blockCount; ++b) time += blockSeconds;
          job.advance = evaluator.beatAt(time, job.step->timeOffset);
          job.moves = true;
        }
      },
      maxWorkers_);
  double cursor = cursorBeat_;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    Pending& job = pending[i];
    if (!std::isnan(job.step->beatPosition)) cursor = job.step->beatPosition;
    job.cursor = cursor;
    if (job.moves) cursor = job.advance;
  }

  const timeline::runtime::LaneIndex* index = mix_->laneIndex();
  core::parallelFor(
      static_cast<std::int64_t>(pending.size()), 16,
      [&](std::int64_t begin, std::int64_t stop) {
        std::vector<const timeline::runtime::ClipTimeline*> candidates;
        // A lane's steps mostly ask with the clips of the lane's step before, so each lane keeps its
        // last answer.
        struct LastAnswer {
          bool known = false;
          std::vector<const timeline::runtime::ClipTimeline*> candidates;
          std::vector<std::int32_t> controls;
        };
        std::array<LastAnswer, automation::kClipLanes + 1> lastByLane;
        for (std::int64_t i = begin; i < stop; ++i) {
          Pending& job = pending[static_cast<std::size_t>(i)];
          const std::int32_t lane = job.step->lane;
          if (lane == kProductionLane) {
            job.controls = globalControls_;
            continue;
          }
          candidates.clear();
          if (lane >= 0 && lane < static_cast<std::int32_t>(automation::kClipLanes)) {
            const auto addCandidate = [&candidates](const timeline::runtime::ClipTimeline* clip) {
              if (clip != nullptr && std::find(candidates.begin(), candidates.end(), clip) == candidates.end()) {
                candidates.push_back(clip);
              }
            };
            if (!std::isnan(job.cursor) && index != nullptr) {
              addCandidate(index->playAt(lane, job.cursor, timeline::ScratchAudio::clip).clip);
            }
            addCandidate(around[job.beatIndex - first][static_cast<std::size_t>(lane)]);
            for (const timeline::runtime::ClipTimeline* clip : schedule_->beat(job.beatIndex).laneClips) {
              if (clip != nullptr && clip->lane == lane) addCandidate(clip);
            }
          }
          if (lane < 0 || lane >= static_cast<std::int32_t>(lastByLane.size())) {
            job.controls = evaluator.activeControls(lane, candidates);
            continue;
          }
          LastAnswer& last = lastByLane[static_cast<std::size_t>(lane)];
          if (!last.known || last.candidates != candidates) {
            last.controls = evaluator.activeControls(lane, candidates);
            last.candidates = candidates;
            last.known = true;
          }
          job.controls = last.controls;
        }
      },
      maxWorkers_);

  // A control that was active at the lane's previous step receives one more update; lanes are
  // independent of each other.
  std::map<std::int32_t, std::vector<std::int32_t>> activeByLane = activeByLane_;
  std::vector<std::pair<std::int32_t, std::vector<Pending*>>> lanes;
  for (Pending& job : pending) {
    const std::int32_t lane = job.step->lane;
    if (lane == kProductionLane) continue;
    auto found = std::find_if(lanes.begin(), lanes.end(), [lane](const auto& entry) { return entry.first == lane; });
    if (found == lanes.end()) found = lanes.insert(lanes.end(), {lane, {}});
    found->second.push_back(&job);
  }
  for (auto& [lane, jobs] : lanes) activeByLane[lane];
  core::parallelFor(
      static_cast<std::int64_t>(lanes.size()), 1,
      [&](std::int64_t begin, std::int64_t stop) {
        for (std::int64_t i = begin; i < stop; ++i) {
          auto& [lane, jobs] = lanes[static_cast<std::size_t>(i)];
          std::vector<std::int32_t>& previous = activeByLane.at(lane);
          for (Pending* job : jobs) {
            const std::size_t activeCount = job->controls.size();
            for (const std::int32_t control : previous) {
              const auto activeEnd = job->controls.begin() + static_cast<std::ptrdiff_t>(activeCount);
              if (std::find(job->controls.begin(), activeEnd, control) == activeEnd) job->controls.push_back(control);
            }
            previous.assign(job->controls.begin(), job->controls.begin() + static_cast<std::ptrdiff_t>(activeCount));
          }
        }
      },
      maxWorkers_);

  jobs_.reserve(jobs_.size() + pending.size());
  for (Pending& job : pending) jobs_.push_back(Job{job.step, std::move(job.controls), job.beatIndex, false});
  const std::uint64_t base = jobOffsets_.back();
  for (const std::uint64_t offset : offsets) jobOffsets_.push_back(base + offset);
  clipsByBeat_.insert(clipsByBeat_.end(), around.begin(), around.end());
  previousClipsByBeat_.insert(previousClipsByBeat_.end(), before.begin(), before.end());
  activeByLane_ = std::move(activeByLane);
  cursorBeat_ = cursor;
  preparedBeats_ = end;
}

void ControlUpdates::update(std::uint64_t first, std::uint64_t last) {
  prepareThrough(last);
  const std::uint64_t n = std::min(preparedBeats_, last + 1);
  const std::uint64_t from = std::max(std::min(n, first), jobsBeat_);
  std::vector<Job*> pending;
  for (std::uint64_t i = jobOffsets_[from - jobsBeat_]; n > from && i < jobOffsets_[n - jobsBeat_]; ++i) {
    if (!jobs_[i].done) pending.push_back(&jobs_[i]);
  }
  fillJobs(pending);
}

void ControlUpdates::fillJobs(const std::vector<Job*>& jobs) {
  core::parallelFor(
      static_cast<std::int64_t>(jobs.size()), kJobGrain,
      [this, &jobs](std::int64_t begin, std::int64_t end) {
        JobScratch scratch;
        for (std::int64_t i = begin; i < end; ++i) run(*jobs[static_cast<std::size_t>(i)], scratch);
      },
      maxWorkers_);
}

void ControlUpdates::run(Job& job, JobScratch& scratch) const {
  const automation::ControlEvaluator& evaluator = *evaluator_;
  LaneStep& step = *job.step;
  const std::int32_t lane = step.lane;
  const automation::LaneClips& clips = lane == kProductionLane ? previousClipsByBeat_[job.beatIndex - clipsBase_]
                                                                : clipsByBeat_[job.beatIndex - clipsBase_];
  const double blockSeconds = schedule_->blockSeconds;
  const BlockSpan span = blockSpan(step, blockSeconds);
  if (span.blockCount < 0) {
    step.updateLane = lane;
    step.firstBlockTime = span.firstBlockTime;
    job.done = true;
    return;
  }
  const std::size_t count = job.controls.size();
  std::vector<float>& defaults = scratch.defaults;
  std::vector<double>& laneDefaults = scratch.laneDefaults;
  defaults.resize(count);
  laneDefaults.resize(count);
  for (std::size_t c = 0; c < count; ++c) {
    defaults[c] = evaluator.defaultValue(job.controls[c]);
    laneDefaults[c] = evaluator.laneDefault(lane, job.controls[c]);
  }
  const auto blocks = static_cast<std::size_t>(span.blockCount);
  // One row per control that departs from its default, in order of first departure.
  std::vector<std::int32_t> departed;
  std::vector<float>& rows = scratch.rows;
  rows.clear();
  std::vector<std::int32_t>& rowOf = scratch.rowOf;
  rowOf.assign(count, -1);
  std::vector<double>& values = scratch.values;
  values.resize(count);
  double time = span.firstBlockTime;
  for (std::size_t i = 0; i < blocks; ++i, time += blockSeconds) {
    const double beat = evaluator.beatAt(time, step.timeOffset);
    evaluator.laneValues(lane, beat, job.controls, clips, laneDefaults, values);
    for (std::size_t c = 0; c < count; ++c) {
      const float value = jsmath::fround(values[c]);
      if (value == defaults[c]) continue;
      if (rowOf[c] < 0) {
        rowOf[c] = static_cast<std::int32_t>(departed.size());
        rows.resize(rows.size() + blocks, std::numeric_limits<float>::quiet_NaN());
        departed.push_back(job.controls[c]);
      }
      rows[static_cast<std::size_t>(rowOf[c]) * blocks + i] = value;
    }
  }
  const std::size_t rowCount = departed.size();
  std::vector<float> laid(blocks * rowCount);
  for (std::size_t i = 0; i < blocks; ++i) {
    for (std::size_t k = 0; k < rowCount; ++k) laid[k + i * rowCount] = rows[k * blocks + i];
  }
  step.updateLane = lane;
  step.firstBlockTime = span.firstBlockTime;
  step.blockCount = span.blockCount;
  step.updateControls = std::move(departed);
  step.updateValues = std::move(laid);
  job.done = true;
}

void ControlUpdates::release(std::uint64_t beat) {
  const std::uint64_t until = std::min(beat, preparedBeats_);
  if (until <= jobsBeat_) return;
  const std::uint64_t jobs = jobOffsets_[until - jobsBeat_];
  jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(jobs));
  jobOffsets_.erase(jobOffsets_.begin(), jobOffsets_.begin() + static_cast<std::ptrdiff_t>(until - jobsBeat_));
  for (std::uint64_t& offset : jobOffsets_) offset -= jobs;
  clipsByBeat_.erase(clipsByBeat_.begin(), clipsByBeat_.begin() + static_cast<std::ptrdiff_t>(until - clipsBase_));
  previousClipsByBeat_.erase(previousClipsByBeat_.begin(),
                             previousClipsByBeat_.begin() + static_cast<std::ptrdiff_t>(until - clipsBase_));
  jobsBeat_ = until;
  clipsBase_ = until;
}

void fillControlUpdates(ControlUpdates& updates, std::uint64_t last) {
  const std::uint64_t done = updates.preparedBeats();
  updates.prepareThrough(last);
  std::vector<ControlUpdates::Job*> jobs;
  for (ControlUpdates::Job& job : updates.jobs()) {
    if (job.beatIndex < done || job.done) continue;
    if (!std::isnan(job.step->windowStart) && !std::isnan(job.step->windowEnd)) jobs.push_back(&job);
  }
  updates.fillJobs(jobs);
}

void fillAllControlUpdates(ExportSchedule& schedule, const timeline::runtime::SettledTimeline& settled,
                           std::shared_ptr<const automation::ControlEvaluator> evaluator, std::int32_t maxWorkers) {
  ControlUpdates updates(schedule, settled, std::move(evaluator));
  updates.setMaxWorkers(maxWorkers);
  if (schedule.beats.empty()) return;
  fillControlUpdates(updates, schedule.plannedBeats() - 1);
}

}  // namespace tessaro::audio_engine::schedule
