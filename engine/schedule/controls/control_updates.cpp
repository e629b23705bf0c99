/*
 * Works out, block by block, the control values of a schedule's lane steps, for a schedule that
 * may be handled a range of beats at a time. prepareThrough turns further beats into jobs, one per
 * step: it spreads the independent work over threads and walks in order whatever carries over from
 * step to step. fillJobs then runs jobs in parallel, a job writing to its own step alone, and
 * release drops the jobs and clips of earlier beats. Beat numbers are absolute throughout, so
 * stored arrays are indexed by beat less a base. Jobs point into the schedule, whose steps must
 * not move while their jobs are in use.
 */
#include "engine/schedule/controls/control_updates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <span>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/core/threads/thread_pool.h"
#include "engine/timeline/mix/lane_index.h"
#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/mix/settled_timeline.h"

namespace tessaro::audio_engine::schedule {

namespace {

// This lane takes the global controls, and is evaluated with the clips of the beat before.
constexpr std::int32_t kProductionLane = 17;
constexpr std::int64_t kJobGrain = 8;
// Control numbers run below this: the registry's and the project's.
constexpr std::int32_t kControlNumbers = 32768;

}  // namespace

// Widens the window to whole blocks and counts the block times at both ends. With blocks of 0.25 s
// and a window from 0.3 to 0.9, the first is 0.25 and the end 1.0, so the count is 3 + 1 = 4. A
// window that starts and ends on the same block time counts 1.
BlockSpan blockSpan(const LaneStep& step, double blockSeconds) {
  const double first = std::floor(step.windowStart / blockSeconds) * blockSeconds;
  const double count = jsmath::round((std::ceil(step.windowEnd / blockSeconds) * blockSeconds - first) / blockSeconds) + 1;
  return {first, core::saturatingCast<std::int32_t>(count)};
}

// evaluator_ must be initialized before globalControls_, which reads it after the parameter has
// been moved from. A NaN cursor means that no step has set a position yet.
ControlUpdates::ControlUpdates(ExportSchedule& schedule, const timeline::runtime::SettledTimeline& settled,
                               std::shared_ptr<const automation::ControlEvaluator> evaluator)
    : schedule_(&schedule),
      mix_(settled.mix),
      evaluator_(std::move(evaluator)),
      globalControls_(evaluator_->globalControls()),
      cursorBeat_(std::numeric_limits<double>::quiet_NaN()) {
  // All three start at the schedule's first beat, so that index 0 of the stored clips belongs to
  // it.
  clipsBase_ = schedule.beatBase;
  jobsBeat_ = schedule.beatBase;
  preparedBeats_ = schedule.beatBase;
}

// Makes the jobs for the beats from preparedBeats_ through last, or as far as the schedule is
// planned. Beats already prepared are not done again, and the cursor and active controls go on
// from the call before, so splitting a range over several calls carries the same state across.
void ControlUpdates::prepareThrough(std::uint64_t last) {
  const automation::ControlEvaluator& evaluator = *evaluator_;
  const double blockSeconds = schedule_->blockSeconds;
  const std::uint64_t first = preparedBeats_;
  // The largest last is kept as it is, since adding 1 would wrap to 0 and prepare nothing.
  const std::uint64_t end = std::min<std::uint64_t>(last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1,
                                                    schedule_->plannedBeats());
  if (first >= end) return;
  // Everything is worked out aside and kept only once it all succeeded, so a failure leaves the
  // prepared beats as they were. Whatever the caller's thread walks through alone is kept in small
  // arrays of its own, apart from what the workers write.
  const std::uint64_t beats = end - first;
  // The clips at each beat, and at the beat before it, which is mostly the previous beat's.
  std::vector<automation::LaneClips> at(beats);
  std::vector<automation::LaneClips> before(beats);
  std::vector<automation::LaneClips> around(beats);
  const auto beatOf = [&](std::uint64_t i) { return schedule_->beat(first + i).beat; };
  // This pass must finish before the next one starts, because that reads at[k - 1], which another
  // worker may have written.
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
          // Beats 7 and 8 in a row let beat 8 take the clips found for 7. The first beat of the
          // range, or one after a jump or a fractional step, asks the evaluator.
          before[k] = k > 0 && beatOf(k - 1) == beatOf(k) - 1 ? at[k - 1] : evaluator.clipsAt(beatOf(k) - 1);
          around[k] = at[k];
          // A lane with no clip at the beat falls back to its clip one beat earlier.
          for (std::size_t lane = 0; lane < automation::kClipLanes; ++lane) {
            if (around[k][lane] == nullptr) around[k][lane] = before[k][lane];
          }
        }
      },
      maxWorkers_);

  // The steps in beat order: offsets[k] is one past the last step of beat first + k.
  std::vector<std::uint64_t> offsets(beats);
  // Beats with 3, 0 and 2 steps give offsets 3, 3 and 5. A worker that starts at beat k thus finds
  // its first free place at offsets[k - 1] and writes to no other worker's places.
  std::uint64_t stepCount = 0;
  for (std::uint64_t k = 0; k < beats; ++k) {
    stepCount += schedule_->beat(first + k).laneSteps.size();
    offsets[k] = stepCount;
  }
  std::vector<Job> made(stepCount);
  std::vector<std::int32_t> laneOf(stepCount);
  // Each step's lane is queried at the cursor: the step's own beat position when it has one, else
  // where the steps before it left the cursor (the beat of their last block). `cursorOf` holds the
  // step's beat position until the cursor replaces it.
  std::vector<double> cursorOf(stepCount);
  std::vector<double> advance(stepCount);
  // Bytes rather than vector<bool>, whose neighbouring flags share storage and could not be
  // written by several workers at once.
  std::vector<std::uint8_t> moves(stepCount);
  // Set where a step's active controls were asked anew (its lane's first step in a range, or other
  // clips than at the lane's step before): only there can they differ from the lane's step before.
  std::vector<std::uint8_t> askedAnew(stepCount);
  core::parallelFor(
      static_cast<std::int64_t>(beats), 16,
      [&](std::int64_t begin, std::int64_t stop) {
        for (std::int64_t k = begin; k < stop; ++k) {
          std::uint64_t i = k > 0 ? offsets[static_cast<std::size_t>(k - 1)] : 0;
          for (LaneStep& step : schedule_->beat(first + static_cast<std::uint64_t>(k)).laneSteps) {
            made[i].step = &step;
            made[i].beatIndex = first + static_cast<std::uint64_t>(k);
            laneOf[i] = step.lane;
            cursorOf[i] = step.beatPosition;
            const BlockSpan span = blockSpan(step, blockSeconds);
            if (span.blockCount >= 1) {
              double time = span.firstBlockTime;
              // Added up one block at a time, as run does, so that rounding gives the same time as
              // run's last block.
              for (std::int32_t b = 1; b < span.blockCount; ++b) time += blockSeconds;
              advance[i] = evaluator.beatAt(time, step.timeOffset);
              moves[i] = 1;
            }
            ++i;
          }
        }
      },
      maxWorkers_);
  // Has to run in step order, across all lanes, since a step without a position depends on the one
  // before. If the first step is at 8 and its last block at beat 12, a second step with NaN is
  // queried at 12. The first step of the range may take over the cursor of the call before.
  double cursor = cursorBeat_;
  for (std::size_t i = 0; i < stepCount; ++i) {
    if (!std::isnan(cursorOf[i])) cursor = cursorOf[i];
    cursorOf[i] = cursor;
    if (moves[i] != 0) cursor = advance[i];
  }

  const timeline::runtime::LaneIndex* index = mix_->laneIndex();
  core::parallelFor(
      static_cast<std::int64_t>(stepCount), 16,
      [&](std::int64_t begin, std::int64_t stop) {
        std::vector<const timeline::runtime::ClipTimeline*> candidates;
        // A lane's steps mostly ask with the clips of the lane's step before, so each lane keeps its
        // last answer.
        struct LastAnswer {
          bool known = false;
          std::vector<const timeline::runtime::ClipTimeline*> candidates;
          std::vector<std::int32_t> controls;
        };
        // The extra place is for the lane just after the clip lanes. Its candidates stay empty, so
        // one answer serves it for the whole range of a worker.
        std::array<LastAnswer, automation::kClipLanes + 1> lastByLane;
        for (std::int64_t i = begin; i < stop; ++i) {
          const auto s = static_cast<std::size_t>(i);
          Job& job = made[s];
          const std::int32_t lane = laneOf[s];
          if (lane == kProductionLane) {
            job.controls = globalControls_;
            continue;
          }
          // Lanes that are not clip lanes ask with no candidates. For clip lanes the order is
          // fixed: the clip at the cursor, the one around the beat, then the beat's own clips. The
          // comparison with the last answer below depends on that order.
          candidates.clear();
          if (lane >= 0 && lane < static_cast<std::int32_t>(automation::kClipLanes)) {
            const auto addCandidate = [&candidates](const timeline::runtime::ClipTimeline* clip) {
              if (clip != nullptr && std::find(candidates.begin(), candidates.end(), clip) == candidates.end()) {
                candidates.push_back(clip);
              }
            };
            if (!std::isnan(cursorOf[s]) && index != nullptr) {
              addCandidate(index->playAt(lane, cursorOf[s], timeline::ScratchAudio::clip).clip);
            }
            addCandidate(around[job.beatIndex - first][static_cast<std::size_t>(lane)]);
            for (const timeline::runtime::ClipTimeline* clip : schedule_->beat(job.beatIndex).laneClips) {
              if (clip != nullptr && clip->lane == lane) addCandidate(clip);
            }
          }
          // Lanes outside the table have no remembered answer and are asked at every step.
          if (lane < 0 || lane >= static_cast<std::int32_t>(lastByLane.size())) {
            job.controls = evaluator.activeControls(lane, candidates);
            askedAnew[s] = 1;
            continue;
          }
          LastAnswer& known = lastByLane[static_cast<std::size_t>(lane)];
          // The known flag is needed because an empty candidate list equals the initial one and
          // would pass for an answer already given.
          if (!known.known || known.candidates != candidates) {
            known.controls = evaluator.activeControls(lane, candidates);
            known.candidates = candidates;
            known.known = true;
            askedAnew[s] = 1;
          }
          job.controls = known.controls;
        }
      },
      maxWorkers_);

  // A control that was active at the lane's previous step receives one more update; lanes are
  // independent of each other, and each walks the steps for its own.
  std::map<std::int32_t, std::vector<std::int32_t>> activeByLane = activeByLane_;
  std::vector<std::int32_t> lanes;
  for (const std::int32_t lane : laneOf) {
    if (lane != kProductionLane && std::find(lanes.begin(), lanes.end(), lane) == lanes.end()) lanes.push_back(lane);
  }
  // The map entries are made here, on one thread, because operator[] may insert. Later insertions
  // leave pointers to the values of a std::map valid, and each worker then changes the lists of
  // its own lanes only.
  std::vector<std::vector<std::int32_t>*> previousOf;
  for (const std::int32_t lane : lanes) previousOf.push_back(&activeByLane[lane]);
  core::parallelFor(
      static_cast<std::int64_t>(lanes.size()), 1,
      [&](std::int64_t begin, std::int64_t stop) {
        // Which controls the step has active, by number, for the controls of the registry and
        // the project.
        std::vector<bool> active(kControlNumbers);
        const auto isActive = [&active](std::span<const std::int32_t> controls, std::int32_t control) {
          // Numbers outside the table are searched for in the list instead, so they are handled
          // too, just more slowly.
          if (control >= 0 && control < kControlNumbers) return static_cast<bool>(active[static_cast<std::size_t>(control)]);
          return std::find(controls.begin(), controls.end(), control) != controls.end();
        };
        for (std::int64_t l = begin; l < stop; ++l) {
          const std::int32_t lane = lanes[static_cast<std::size_t>(l)];
          std::vector<std::int32_t>& previous = *previousOf[static_cast<std::size_t>(l)];
          for (std::size_t s = 0; s < stepCount; ++s) {
            // A step not asked anew has the active controls of the lane's step before.
            if (laneOf[s] != lane || askedAnew[s] == 0) continue;
            std::vector<std::int32_t>& controls = made[s].controls;
            // Mostly the lane's previous step had the same controls active: nothing to add.
            if (controls == previous) continue;
            // Marks where the step's own controls end, as departing ones are appended behind them.
            // With previous {1008, 1009} and controls {1009, 1010}, the step gets {1009, 1010,
            // 1008} and activeCount stays 2.
            const std::size_t activeCount = controls.size();
            for (const std::int32_t control : controls) {
              if (control >= 0 && control < kControlNumbers) active[static_cast<std::size_t>(control)] = true;
            }
            for (const std::int32_t control : previous) {
              if (!isActive({controls.data(), activeCount}, control)) controls.push_back(control);
            }
            // Clears just the flags set above, which is cheaper than wiping the whole table. The
            // table must be all false again before the next step or lane uses it.
            for (std::size_t c = 0; c < activeCount; ++c) {
              if (controls[c] >= 0 && controls[c] < kControlNumbers) active[static_cast<std::size_t>(controls[c])] = false;
            }
            // The appended controls are left out, or they would be updated again at the lane's
            // following steps.
            previous.assign(controls.begin(), controls.begin() + static_cast<std::ptrdiff_t>(activeCount));
          }
        }
      },
      maxWorkers_);

  // The new offsets count from the start of made, so they are shifted by the jobs already held:
  // with 40 held, 3, 3 and 5 become 43, 43 and 45.
  const std::uint64_t base = jobOffsets_.back();
  if (jobs_.empty()) {
    jobs_ = std::move(made);
  } else {
    jobs_.insert(jobs_.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  }
  for (const std::uint64_t offset : offsets) jobOffsets_.push_back(base + offset);
  if (clipsByBeat_.empty()) {
    clipsByBeat_ = std::move(around);
    previousClipsByBeat_ = std::move(before);
  } else {
    clipsByBeat_.insert(clipsByBeat_.end(), around.begin(), around.end());
    previousClipsByBeat_.insert(previousClipsByBeat_.end(), before.begin(), before.end());
  }
  activeByLane_ = std::move(activeByLane);
  cursorBeat_ = cursor;
  preparedBeats_ = end;
}

// Prepares through last if need be, then fills the unfinished jobs of beats first through last.
// Jobs already done are passed over, so ranges may overlap between calls.
void ControlUpdates::update(std::uint64_t first, std::uint64_t last) {
  prepareThrough(last);
  const std::uint64_t n = std::min(preparedBeats_, last + 1);
  // Released beats have no offsets any more, so the range starts no earlier than jobsBeat_. With
  // jobsBeat_ 5, first 2 and n 8, it covers beats 5 to 7, from jobOffsets_[0] to jobOffsets_[3].
  const std::uint64_t from = std::max(std::min(n, first), jobsBeat_);
  // The pointers are taken after prepareThrough, which may move the jobs when it appends.
  std::vector<Job*> pending;
  // n > from is tested first, because n - jobsBeat_ would wrap when n lies before the released
  // beats.
  for (std::uint64_t i = jobOffsets_[from - jobsBeat_]; n > from && i < jobOffsets_[n - jobsBeat_]; ++i) {
    if (!jobs_[i].done) pending.push_back(&jobs_[i]);
  }
  fillJobs(pending);
}

void ControlUpdates::fillJobs(const std::vector<Job*>& jobs) {
  core::parallelFor(
      static_cast<std::int64_t>(jobs.size()), kJobGrain,
      [this, &jobs](std::int64_t begin, std::int64_t end) {
        // One scratch serves all jobs of a worker's range, which saves allocating the buffers for
        // every step.
        JobScratch scratch;
        for (std::int64_t i = begin; i < end; ++i) run(*jobs[static_cast<std::size_t>(i)], scratch);
      },
      maxWorkers_);
}

// Evaluates the job's controls at every block of the step and keeps those that leave their default
// at least once. The job's beat must not have been released, as its clips are looked up relative
// to clipsBase_.
void ControlUpdates::run(Job& job, JobScratch& scratch) const {
  const automation::ControlEvaluator& evaluator = *evaluator_;
  LaneStep& step = *job.step;
  const std::int32_t lane = step.lane;
  const automation::LaneClips& clips = lane == kProductionLane ? previousClipsByBeat_[job.beatIndex - clipsBase_]
                                                                : clipsByBeat_[job.beatIndex - clipsBase_];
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
  std::vector<float>& defaults = scratch.defaults;
  std::vector<double>& laneDefaults = scratch.laneDefaults;
  // Values of an earlier job may remain after the resize; the loop below overwrites them all.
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
  // Must be emptied, since growing it later writes NaN into new elements alone and would leave an
  // earlier job's values standing.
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
      // Rounded to float before the comparison, so a difference too small for a float is no
      // departure.
      const float value = jsmath::fround(values[c]);
      if (value == defaults[c]) continue;
      if (rowOf[c] < 0) {
        rowOf[c] = static_cast<std::int32_t>(departed.size());
        // Adds a row at the end of the flat buffer, so row r starts at r * blocks. NaN stays in
        // the blocks where the control is at its default, including those before its first
        // departure.
        rows.resize(rows.size() + blocks, std::numeric_limits<float>::quiet_NaN());
        departed.push_back(job.controls[c]);
      }
      rows[static_cast<std::size_t>(rowOf[c]) * blocks + i] = value;
    }
  }
  const std::size_t rowCount = departed.size();
  // Turned from one row per control to one group per block: with 3 rows, row 1 of block 2 goes to
  // place 1 + 2 * 3 = 7. The buffer is new for each job because the step takes it over.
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

// Drops the jobs and clips of the prepared beats before beat; the results already in the steps
// stay. The cursor and the lanes' active controls are kept too, so later beats still carry on from
// them. Pointers to jobs are invalid afterwards, so no fill may be running.
void ControlUpdates::release(std::uint64_t beat) {
  const std::uint64_t until = std::min(beat, preparedBeats_);
  if (until <= jobsBeat_) return;
  const std::uint64_t jobs = jobOffsets_[until - jobsBeat_];
  jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(jobs));
  jobOffsets_.erase(jobOffsets_.begin(), jobOffsets_.begin() + static_cast<std::ptrdiff_t>(until - jobsBeat_));
  // The offsets must again count from the start of jobs_. With offsets {0, 3, 3, 5} and two beats
  // released, 3 jobs go and {3, 5} becomes {0, 2}.
  for (std::uint64_t& offset : jobOffsets_) offset -= jobs;
  clipsByBeat_.erase(clipsByBeat_.begin(), clipsByBeat_.begin() + static_cast<std::ptrdiff_t>(until - clipsBase_));
  previousClipsByBeat_.erase(previousClipsByBeat_.begin(),
                             previousClipsByBeat_.begin() + static_cast<std::ptrdiff_t>(until - clipsBase_));
  jobsBeat_ = until;
  clipsBase_ = until;
}

// Fills the beats that this call prepares, not those prepared before it. Steps whose window has a
// NaN end are left undone, so a later update over their beats still takes them up.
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
  // Returns before the subtraction below, which would wrap if no beats were planned.
  if (schedule.beats.empty()) return;
  fillControlUpdates(updates, schedule.plannedBeats() - 1);
}

}  // namespace tessaro::audio_engine::schedule
