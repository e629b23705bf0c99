#pragma once
// The block-by-block values of the controls that the synth must receive at each lane step of a
// schedule, computed in parallel jobs on the engine's worker pool and written into the lane steps.
// The play loop fills them beat by beat just before posting a beat; an export fills them all.
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/schedule/export_schedule.h"

namespace tessaro::audio_engine::timeline::runtime {
struct SettledTimeline;
}

namespace tessaro::audio_engine::schedule {

struct BlockSpan {
  double firstBlockTime = 0;
  std::int32_t blockCount = 0;
};

// The blocks that cover a lane step's window, one more than the window needs.
BlockSpan blockSpan(const LaneStep& step, double blockSeconds);

class ControlUpdates {
 public:
  struct Job {
    LaneStep* step = nullptr;
    std::vector<std::int32_t> controls;
    std::uint64_t beatIndex = 0;
    bool done = false;
  };

  // The schedule must outlive the updates; no one may read a lane step while its job runs.
  ControlUpdates(ExportSchedule& schedule, const timeline::runtime::SettledTimeline& settled,
                 std::shared_ptr<const automation::ControlEvaluator> evaluator);

  // Prepares the jobs through `last` and fills, in parallel, those of beats first to last not done.
  void update(std::uint64_t first, std::uint64_t last);
  // Makes the jobs of the beats up to `last`, in beat order.
  void prepareThrough(std::uint64_t last);
  // Runs the jobs on the worker pool. A job that fails leaves its step unchanged and not done, and
  // the first failure reaches the caller once the others are done.
  void fillJobs(const std::vector<Job*>& jobs);

  // Forgets the jobs and clips of the beats before `beat`, so that the schedule can let go of them.
  void release(std::uint64_t beat);

  // At most this many pool participants; 0 the pool's default.
  void setMaxWorkers(std::int32_t workers) noexcept { maxWorkers_ = workers; }
  std::vector<Job>& jobs() noexcept { return jobs_; }
  std::uint64_t preparedBeats() const noexcept { return preparedBeats_; }

 private:
  // What one pool range reuses from job to job, so that a job allocates only its outputs.
  struct JobScratch {
    std::vector<float> defaults;
    std::vector<double> laneDefaults;
    std::vector<double> values;
    std::vector<std::int32_t> rowOf;
    // The departed controls' rows one after another, `blocks` values each.
    std::vector<float> rows;
  };

  void run(Job& job, JobScratch& scratch) const;

  ExportSchedule* schedule_;
  std::shared_ptr<const timeline::runtime::MixTimeline> mix_;
  std::shared_ptr<const automation::ControlEvaluator> evaluator_;
  std::vector<std::int32_t> globalControls_;
  std::map<std::int32_t, std::vector<std::int32_t>> activeByLane_;
  double cursorBeat_;
  std::uint64_t preparedBeats_ = 0;
  // jobOffsets_ holds the first job of each prepared beat from jobsBeat_ on, and one past the last.
  std::uint64_t jobsBeat_ = 0;
  std::vector<std::uint64_t> jobOffsets_{0};
  std::vector<Job> jobs_;
  // The clips of the prepared beats from clipsBase_ on.
  std::uint64_t clipsBase_ = 0;
  std::vector<automation::LaneClips> clipsByBeat_;
  std::vector<automation::LaneClips> previousClipsByBeat_;
  std::int32_t maxWorkers_ = 0;
};

// Prepares the jobs through `last` and fills those of the beats it prepared (an export that plans as
// it renders).
void fillControlUpdates(ControlUpdates& updates, std::uint64_t last);

// Fills every lane step of the schedule once (the export path).
void fillAllControlUpdates(ExportSchedule& schedule, const timeline::runtime::SettledTimeline& settled,
                           std::shared_ptr<const automation::ControlEvaluator> evaluator, std::int32_t maxWorkers = 0);

}  // namespace tessaro::audio_engine::schedule
