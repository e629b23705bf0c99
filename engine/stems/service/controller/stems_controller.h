#pragma once
// The engine's one point of contact with stem separation: it owns the stem settings, the stem
// service and the adapter of the service's events, and decides which stem segments are separated,
// in which order, and whether a play waits for them.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/cache/premix/stem_planning.h"
#include "engine/cache/premix/stems_plan_state.h"
#include "engine/stems/file_type.h"
#include "engine/stems/service/blocking_range.h"
#include "engine/stems/service/controller/stems_events.h"
#include "engine/stems/service/controller/stems_settings.h"
#include "engine/stems/service/stem_source.h"

namespace tessaro::audio_engine::schedule {
struct ExportSchedule;
class ControlSource;
class SchedulePlanner;
}  // namespace tessaro::audio_engine::schedule

namespace tessaro::audio_engine::stems {
class StemService;
}

namespace tessaro::audio_engine::engine {

// No thread of its own: it runs on the engine's callers. Planning operations never overlap (they
// run under the controller's lock); hasWork, setBlocking, retain, cancelPrepare, forgetFailures
// and reportUnknownTrack take no controller lock.
class StemsController {
 public:
  class Events;  // the service's listener and the controller's bookkeeping

  // Starts the stem service's thread; the worker program starts with the first job. The relay
  // (not owned, may be null) receives every report and must outlive the controller.
  StemsController(StemsSettings settings, stems::StemSourceProvider provider, StemsEvents* relay);
  // Stops the service (its thread and the worker) first.
  ~StemsController();
  StemsController(const StemsController&) = delete;
  StemsController& operator=(const StemsController&) = delete;

  // "stemsConfig": forgets every failure and the plan state; a new device restarts the worker.
  void configure(const std::string& device, std::uint64_t cacheSizeMB);

  // The segments the clips playing from firstBeat over `beats` beats need, at priority beat time.
  void plan(const schedule::ExportSchedule& schedule, const schedule::ControlSource& controls, std::int32_t firstBeat,
            std::int32_t beats, bool highQuality, bool exporting);
  // The 60 beats from a seek while nothing plays, behind a play's own plan.
  void planAround(const schedule::ExportSchedule& schedule, const schedule::ControlSource& controls, std::int32_t beat,
                  bool highQuality);
  // "stemsPrepare": "stemsPrepared" follows once every job the range waits for has ended, or at
  // once when it waits for none. A second prepare of the same id replaces the first.
  void prepare(const std::string& id, const schedule::ExportSchedule& schedule, const schedule::ControlSource& controls,
               std::int32_t fromBeat, std::int32_t toBeat, bool highQuality, bool allStems);
  // Cancels the preparation's jobs and answers its "stemsPrepared" at once; nothing for an unknown id.
  void cancelPrepare(const std::string& id);
  // Stem reads whose segments were missing; a play waits for these jobs. Returns the new job ids.
  std::vector<std::uint64_t> requestReads(const render::SourceStemFacts& source,
                                          const std::vector<render::StemReadSpan>& reads, bool highQuality,
                                          double priority);
  // Separates what an export reads, ahead of all other work, and waits until it is done, the
  // service stops or stop returns true (then the export's jobs are cancelled). The planner's first
  // pass (run here) plans the export's beats one at a time, so that what the plan holds follows one
  // beat and not the mix, and asks stop before each beat; a stop there queues nothing. Returns the
  // failure messages of its segments; empty when everything was separated.
  std::vector<std::string> separateForExport(schedule::SchedulePlanner& planner,
                                             const schedule::ControlSource& controls,
                                             const std::function<bool()>& stop);
  // "stemsSeparate" of a known source, its frames counted at sampleRate: the whole track in parts,
  // after all other work; "stemsSeparated" follows when its last job ends, or at once when nothing
  // was queued.
  void separateTrack(const std::string& audioKey, stems::FileType type, std::int64_t sourceFrames, double sampleRate);
  // "stemsSeparated" at once, incomplete, for a stem type or source the engine does not know.
  void reportUnknownTrack(const std::string& audioKey, const std::string& stemType);
  // "stemsCancel" without a preparation: the jobs of the key (all jobs for an empty key).
  void cancel(const std::string& audioKey);
  // "stemsClear": cancels the key's jobs and deletes its cached segment files.
  void clear(const std::string& audioKey);
  // A new play tries every failed segment again.
  void forgetFailures();
  // Before each new plan: queued jobs move behind the coming plan's, and eviction keeps the
  // schedule's sources.
  void retain(const schedule::ExportSchedule& schedule);
  // A job runs or waits for the key within [from, to).
  bool hasWork(const std::string& audioKey, std::int64_t from, std::int64_t to) const;
  // The ranges a play waits for; empty when it no longer waits.
  void setBlocking(const std::vector<stems::BlockingRange>& ranges);
  bool isCached(const std::string& audioKey, stems::FileType type, std::int32_t index) const;

 private:
  std::vector<std::uint64_t> submit(const std::vector<render::StemRequest>& requests,
                                    const schedule::ExportSchedule& schedule, double basePriority);
  void drain();
  render::StemAvailability availability() const;
  render::StemPlanOptions planOptions(std::int32_t beats, bool highQuality, bool exporting, bool allStems) const;

  mutable std::mutex mutex_;
  StemsSettings settings_;
  std::unique_ptr<Events> events_;
  render::StemsPlanState planState_;
  std::unique_ptr<stems::StemService> service_;  // made last, destroyed first
};

}  // namespace tessaro::audio_engine::engine
