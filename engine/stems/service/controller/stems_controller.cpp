/*
 * Turns schedules, single reads and whole tracks into jobs for the stem service and keeps the
 * records by which groups of jobs are reported. Plans for playing and preparing take one path: the
 * planner lists stems against the cache and the plan state, ranges that failed are left out, and
 * the rest go to the service with a priority in which smaller numbers come first. mutex_ covers
 * the plan state and settings, the job mutex the records of jobs, preparations and track
 * separations; where both are held, mutex_ is taken first. Reports sent from here go out with
 * neither held.
 */
#include "engine/stems/service/controller/stems_controller.h"

#include <algorithm>
#include <limits>
#include <set>

#include "engine/cache/premix/stem_channel.h"
#include "engine/schedule/controls/control_source.h"
#include "engine/schedule/export_schedule.h"
#include "engine/schedule/schedule_planner.h"
#include "engine/stems/service/controller/planned_request.h"
#include "engine/stems/service/controller/stems_controller_events.h"
#include "engine/stems/service/stem_service.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr std::int64_t kSegment = render::kStemSegmentFrames;
// Bases to which a beat's render time is added. A prepared beat at 12.5 s gets 1000012.5 and so
// stays behind a play's beat at 300 s, which gets 300.
constexpr double kBehindPlays = 1000000;        // prepared ranges and seeks come after a play's plan
constexpr double kAfterAllOtherWork = 1000000000;  // whole tracks; exports come this much before everything
constexpr std::int32_t kWholeSchedule = 1073741823;
constexpr std::int32_t kSegmentsPerPart = 4;

// A planned beat's number and render time, kept after the planner has let go of the beat.
struct BeatTime {
  std::int32_t beat = 0;
  double renderTime = 0;
};

// The time of the first listed beat (beat plans or beat times) whose number is not below the beat;
// 0 when there is none.
template <typename Beats>
double beatTime(const Beats& beats, std::int32_t mixBeat) {
  // The binary search needs the beats in ascending order. With beats 4, 8 and 12, asking for 9
  // gives the time of 12, and asking for 13 gives 0, which puts the request at the very front of
  // its base.
  const auto found = std::lower_bound(beats.begin(), beats.end(), mixBeat,
                                      [](const auto& plan, std::int32_t beat) { return plan.beat < beat; });
  return found == beats.end() ? 0.0 : found->renderTime;
}

// Takes back the planner's marks for a request that is not sent. The segment count is the length
// rounded up, so one frame more than a segment counts as two; it is measured from the start's own
// segment, which fits requests that begin on a segment boundary.
void unmark(render::StemsPlanState& state, const stems::StemRequest& request) {
  render::forgetRequested(state, request.audioKey, static_cast<std::int32_t>(request.fileType), request.start / kSegment,
                          (request.length + kSegment - 1) / kSegment);
}

}  // namespace

StemsController::StemsController(StemsSettings settings, stems::StemSourceProvider provider, StemsEvents* relay)
    : settings_(std::move(settings)), events_(std::make_unique<Events>(relay)) {
  // The service keeps a raw pointer to the events, so they are created before it. The options come
  // from the member, as the parameter has been moved from.
  service_ = std::make_unique<stems::StemService>(serviceOptions(settings_), std::move(provider), events_.get());
}

// The service goes first, while the events it points to still exist.
StemsController::~StemsController() { service_.reset(); }

// The returned function holds the bare service pointer, so it must not outlive the controller. A
// segment number outside the 32-bit range counts as not cached; cast without the check, 4294967296
// would ask about segment 0.
render::StemAvailability StemsController::availability() const {
  stems::StemService* service = service_.get();
  return [service](const std::string& key, std::int32_t stemType, std::int64_t segment) {
    if (segment < 0 || segment > std::numeric_limits<std::int32_t>::max()) return false;
    return service->isCached(key, static_cast<stems::FileType>(stemType), static_cast<std::int32_t>(segment));
  };
}

// Reads the device setting, so the caller holds mutex_.
render::StemPlanOptions StemsController::planOptions(std::int32_t beats, bool highQuality, bool exporting,
                                                     bool allStems) const {
  render::StemPlanOptions options;
  options.window = beats;
  options.noFast = highQuality;
  options.noFastEither = exporting;
  options.vocalsThroughInstrumental = settings_.device == "cpu";
  options.everyClip = allStems;
  return options;
}

// Runs under mutex_ before the planner does, so that a new plan starts from a state that already
// takes account of ranges that failed since the last one.
void StemsController::drain() { events_->drainFailedRanges(planState_); }

// Sends planned requests to the service and returns the job ids it gives back. The caller holds
// mutex_, because a failed request changes the plan state; the job lock is taken here. It stays
// held from the request until the job's beat is recorded, so nobody who looks under that lock
// finds a new job without its beat.
std::vector<std::uint64_t> StemsController::submit(const std::vector<render::StemRequest>& requests,
                                                   const schedule::ExportSchedule& schedule, double basePriority) {
  std::vector<std::uint64_t> ids;
  std::lock_guard jobs(events_->jobMutex);
  for (const render::StemRequest& planned : requests) {
    const stems::StemRequest request = stemRequestOf(planned);
    if (events_->anyFailed(request)) {
      // The planner has marked these segments as requested although nothing is sent. Left in
      // place, the mark would keep later plans from asking for them once the failure is forgotten.
      unmark(planState_, request);
      continue;
    }
    const double priority = basePriority + beatTime(schedule.beats, planned.beat);
    for (const std::uint64_t id : service_->request(request, priority, false)) {
      events_->jobBeats[id] = planned.beat;
      ids.push_back(id);
    }
  }
  return ids;
}

// Failures and marks stem from plans made with the old settings, so both are dropped and later
// plans ask afresh. The settings are stored before the service's options are built from them.
void StemsController::configure(const std::string& device, std::uint64_t cacheSizeMB) {
  events_->forget(std::nullopt);
  std::lock_guard lock(mutex_);
  render::clearRequested(planState_, std::nullopt);
  settings_.device = device;
  settings_.cacheSizeMB = cacheSizeMB;
  service_->configure(serviceOptions(settings_));
}

void StemsController::plan(const schedule::ExportSchedule& schedule, const schedule::ControlSource& controls,
                           std::int32_t firstBeat, std::int32_t beats, bool highQuality, bool exporting) {
  std::lock_guard lock(mutex_);
  const render::StemPlanOptions options = planOptions(beats, highQuality, exporting, false);
  drain();
  submit(render::planWindow(schedule, controls, firstBeat, options, availability(), planState_), schedule, 0);
}

void StemsController::planAround(const schedule::ExportSchedule& schedule, const schedule::ControlSource& controls,
                                 std::int32_t beat, bool highQuality) {
  std::lock_guard lock(mutex_);
  // Covers a fixed 60 beats from the given one, whatever window the play itself uses.
  const render::StemPlanOptions options = planOptions(60, highQuality, false, false);
  drain();
  submit(render::planWindow(schedule, controls, beat, options, availability(), planState_), schedule, kBehindPlays);
}

// Plans the beats from fromBeat up to, not including, toBeat and records the jobs they wait for
// under the id. An id in use is replaced. When no job is open, the relay hears of the finished
// preparation at once, with zero jobs.
void StemsController::prepare(const std::string& id, const schedule::ExportSchedule& schedule,
                              const schedule::ControlSource& controls, std::int32_t fromBeat, std::int32_t toBeat,
                              bool highQuality, bool allStems) {
  std::optional<Events::Preparation> replaced;
  {
    std::lock_guard jobs(events_->jobMutex);
    if (const auto found = events_->preparations.find(id); found != events_->preparations.end()) {
      replaced = std::move(found->second);
      events_->preparations.erase(found);
    }
  }
  // Its queued jobs go, unreported as a preparation; a running one goes on.
  if (replaced && !replaced->submitted.empty()) service_->cancel(replaced->submitted, false);

  Events::Preparation preparation;
  preparation.fromBeat = fromBeat;
  preparation.toBeat = toBeat;
  {
    std::unique_lock lock(mutex_);
    if (fromBeat < toBeat) {
      // The width is taken in 64 bits and capped: from -2000000000 to 2000000000 is 4000000000
      // beats, which would overflow a 32-bit subtraction.
      const render::StemPlanOptions options =
          planOptions(static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{toBeat} - fromBeat,
                                                                       std::numeric_limits<std::int32_t>::max())),
                      highQuality, false, allStems);
      drain();
      // A preparation does not mark segments as requested for later plans.
      render::StemsPlanState state = planState_;
      std::vector<render::StemRequest> requests =
          render::planWindow(schedule, controls, fromBeat, options, availability(), state);
      // These reads are planned for the whole schedule, so those outside the range are dropped
      // here. They use the same copy of the state as the window's plan and so see its marks.
      for (render::StemRequest& clip : render::planExportReads(schedule, options, availability(), state)) {
        if (clip.beat >= fromBeat && clip.beat < toBeat) requests.push_back(std::move(clip));
      }
      preparation.submitted = submit(requests, schedule, kBehindPlays);
      std::unique_lock jobs(events_->jobMutex);
      for (const render::StemRequest& request : requests) {
        // The service is asked which jobs cover each request, so work that another plan queued
        // earlier is waited for too. submitted holds only the ids returned for this preparation's
        // own requests; those are what a cancel names.
        for (const std::uint64_t job : service_->jobsFor(stemRequestOf(request))) preparation.openJobs.insert(job);
      }
      preparation.jobs = static_cast<std::int32_t>(preparation.openJobs.size());
      if (!preparation.openJobs.empty()) {
        // A job that ends meanwhile waits for the job lock and then finds the preparation.
        events_->preparations[id] = std::move(preparation);
        return;
      }
    }
  }
  if (events_->relay != nullptr) events_->relay->stemsPrepared({id, fromBeat, toBeat, 0, 0});
}

// An unknown id is ignored. The record is erased before its jobs are cancelled, so their ends
// can't be counted against it as well. Jobs still open count as failed: with 5 jobs, 1 failed and
// 2 open, the report says 5 and 3.
void StemsController::cancelPrepare(const std::string& id) {
  std::optional<Events::Preparation> preparation;
  {
    std::lock_guard jobs(events_->jobMutex);
    const auto found = events_->preparations.find(id);
    if (found == events_->preparations.end()) return;
    preparation = std::move(found->second);
    events_->preparations.erase(found);
  }
  service_->cancel(preparation->submitted, true);
  preparation->failed += static_cast<std::int32_t>(preparation->openJobs.size());
  if (events_->relay != nullptr) {
    events_->relay->stemsPrepared(
        {id, preparation->fromBeat, preparation->toBeat, preparation->jobs, preparation->failed});
  }
}

// Plans single reads for a source, outside any window. The given priority is used as it stands,
// with no render time added, and spans for which the planner returns nothing are skipped. Both
// locks are held throughout.
std::vector<std::uint64_t> StemsController::requestReads(const render::SourceStemFacts& source,
                                                         const std::vector<render::StemReadSpan>& reads,
                                                         bool highQuality, double priority) {
  std::lock_guard lock(mutex_);
  const render::StemPlanOptions options = planOptions(60, highQuality, false, false);
  drain();
  std::vector<std::uint64_t> ids;
  std::lock_guard jobs(events_->jobMutex);
  for (const render::StemReadSpan& read : reads) {
    const auto planned = render::planSpan(source, read, options, availability(), planState_);
    if (!planned) continue;
    const stems::StemRequest request = stemRequestOf(*planned);
    if (events_->anyFailed(request)) {
      unmark(planState_, request);
      continue;
    }
    // A play is missing these stems.
    for (const std::uint64_t id : service_->request(request, priority, true)) {
      events_->jobBeats[id] = planned->beat;
      ids.push_back(id);
    }
  }
  return ids;
}

// Blocks until the export's stems are done or stop returns true, then gives the failure messages
// for its own requests. Earlier failures are forgotten first, so segments that failed before are
// tried again. mutex_ is released before the wait, which lets plays go on planning meanwhile.
std::vector<std::string> StemsController::separateForExport(schedule::SchedulePlanner& planner,
                                                            const schedule::ControlSource& controls,
                                                            const std::function<bool()>& stop) {
  events_->forget(std::nullopt);
  std::vector<stems::StemRequest> requests;
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(mutex_);
    const render::StemPlanOptions options = planOptions(kWholeSchedule, true, true, false);
    // The pass marks a copy, so a survey that is stopped leaves the real plan state as it was.
    render::StemsPlanState state = planState_;
    const render::StemClipSources sources(planner.schedule());
    const render::StemAvailability available = availability();
    std::vector<render::StemRequest> planned;
    // For the priorities of the requests after the pass.
    std::vector<BeatTime> times;
    // The survey hands out beats one at a time, so each beat's stems are planned and its time
    // noted during the call.
    const bool surveyed = planner.survey(stop, [&](const schedule::BeatPlan& beat) {
      render::planBeatStems(beat, controls, sources, options, available, state, planned);
      times.push_back({beat.beat, beat.renderTime});
    });
    // Nothing has been requested yet. The empty list doesn't tell a stopped survey from an export
    // without failures, so the caller has to check stop itself.
    if (!surveyed) return {};
    for (render::StemRequest& read : render::planExportReads(planner.schedule(), options, available, state)) {
      planned.push_back(std::move(read));
    }
    // The export's marks stay.
    planState_ = std::move(state);
    for (const render::StemRequest& one : planned) {
      const stems::StemRequest request = stemRequestOf(one);
      // A beat at 20 s gets 20 - 1000000000, far ahead of plays, and earlier beats still come
      // before later ones.
      service_->request(request, beatTime(times, one.beat) - kAfterAllOtherWork, true);
      for (const std::uint64_t id : service_->jobsFor(request)) {
        // Several requests can share a job; its id is listed once.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      }
      requests.push_back(request);
    }
  }
  service_->waitFor(ids, stop);
  // stop may be an empty function, so it is tested before the call.
  if (stop && stop()) service_->cancel(ids, true);
  return events_->failureMessages(requests);
}

// Queues a whole track and records its open jobs for a later report. With none open, it reports at
// once whether the cache holds the complete track; a track without frames is reported as
// incomplete.
void StemsController::separateTrack(const std::string& audioKey, stems::FileType type, std::int64_t sourceFrames,
                                    double sampleRate) {
  events_->forget(audioKey);
  bool complete = false;
  {
    std::lock_guard lock(mutex_);
    const stems::StemModel model = stemModelFor(type, settings_.device);
    service_->requestTrack(audioKey, type, model, sourceFrames, sampleRate, kAfterAllOtherWork, kSegmentsPerPart);
    if (sourceFrames > 0) {
      // Rounds up without adding to sourceFrames, which could overflow: two and a half segments
      // give 3.
      const std::int64_t segments = sourceFrames / kSegment + (sourceFrames % kSegment != 0 ? 1 : 0);
      const stems::StemRequest whole{audioKey, type, model, 0, segments * kSegment, sourceFrames, true, sampleRate};
      {
        // The open jobs are read and recorded under one hold of the job lock, so a job's end can't
        // be handled between the two steps.
        std::lock_guard jobs(events_->jobMutex);
        const std::vector<std::uint64_t> open = service_->jobsFor(whole);
        if (!open.empty()) {
          Events::TrackSeparation separation;
          separation.audioKey = audioKey;
          separation.type = type;
          separation.openJobs.insert(open.begin(), open.end());
          separation.jobs = static_cast<std::int32_t>(separation.openJobs.size());
          events_->trackSeparations.push_back(std::move(separation));
          return;
        }
      }
      complete = true;
      // Stops at the first missing segment. An index beyond 32 bits counts as missing and is
      // tested before the cast.
      for (std::int64_t segment = 0; segment < segments && complete; ++segment) {
        complete = segment <= std::numeric_limits<std::int32_t>::max() &&
                   service_->isCached(audioKey, type, static_cast<std::int32_t>(segment));
      }
    }
  }
  if (events_->relay != nullptr) {
    events_->relay->stemsSeparated({audioKey, std::string(stems::fileTypeInfo(type).name), 0, 0, complete});
  }
}

void StemsController::reportUnknownTrack(const std::string& audioKey, const std::string& stemType) {
  if (events_->relay != nullptr) events_->relay->stemsSeparated({audioKey, stemType, 0, 0, false});
}

void StemsController::cancel(const std::string& audioKey) { service_->cancel(audioKey); }

void StemsController::clear(const std::string& audioKey) {
  events_->forget(audioKey);
  service_->clear(audioKey);
  // The marks go last: a plan made while the service is still clearing may set new ones for
  // segments that are about to vanish.
  std::lock_guard lock(mutex_);
  render::clearRequested(planState_, audioKey);
}

void StemsController::forgetFailures() { events_->forget(std::nullopt); }

void StemsController::retain(const schedule::ExportSchedule& schedule) {
  // Moves earlier work back by the same step that separates preparations from plays, so the next
  // plan, whose base is 0, gets ahead of it.
  service_->shiftPriorities(kBehindPlays);
  std::set<std::string> keys;
  for (const schedule::ClipSource& source : schedule.clipSources) keys.insert(source.audioKey);
  service_->setProtectedKeys(std::move(keys));
}

bool StemsController::hasWork(const std::string& audioKey, std::int64_t from, std::int64_t to) const {
  return service_->hasWork(audioKey, from, to);
}

void StemsController::setBlocking(const std::vector<stems::BlockingRange>& ranges) { service_->setBlocking(ranges); }

bool StemsController::isCached(const std::string& audioKey, stems::FileType type, std::int32_t index) const {
  return service_->isCached(audioKey, type, index);
}

}  // namespace tessaro::audio_engine::engine
