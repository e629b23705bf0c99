#pragma once
// The engine's implementation: every member that outlives one play, in the order of construction
// (destroyed in reverse). Included by the engine's own sources and tests only.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine/render/command_ring.h"
#include "engine/engine/render/held_drops.h"
#include "engine/engine/device/control_values.h"
#include "engine/engine/device/engine_statistics.h"
#include "engine/engine/device/sequence_published.h"
#include "engine/engine/device/source_position.h"
#include "engine/engine/device/timeline_history.h"
#include "engine/engine/render/render_timing.h"
#include "engine/engine/engine.h"
#include "engine/engine/engine_options.h"
#include "engine/engine/event_sink.h"
#include "engine/engine/live/live_controls.h"
#include "engine/engine/live/live_settings.h"
#include "engine/engine/live/stem_coverage.h"
#include "engine/engine/live/stem_solos.h"
#include "engine/codec/frames/chunk_map.h"
#include "engine/engine/render/live_op.h"
#include "engine/engine/live_effects/live_plugin.h"
#include "engine/engine/live_effects/multi_effect_views.h"
#include "engine/engine/message_item.h"
#include "engine/engine/render/output_ring.h"
#include "engine/engine/render/plugin_op.h"
#include "engine/engine/render/released_buffers.h"
#include "engine/engine/play/play_options.h"
#include "engine/engine/records_result.h"
#include "engine/engine/render/render_command.h"
#include "engine/engine/render/spent_commands.h"
#include "engine/render/offline/discard_thread.h"
#include "engine/engine/play/stop_times.h"
#include "engine/engine/play/timing_record.h"
#include "engine/export/checks/plugin_load_failure.h"
#include "engine/model/store/change_set.h"
#include "engine/stems/service/stem_source.h"

namespace tessaro::audio_engine::model {
class RecordStore;
struct Project;
}  // namespace tessaro::audio_engine::model
namespace tessaro::audio_engine::automation {
class ControlEvaluator;
}
namespace tessaro::audio_engine::schedule {
struct ExportSchedule;
class ControlUpdates;
struct PlanOptions;
}  // namespace tessaro::audio_engine::schedule
namespace tessaro::audio_engine::host {
struct RenderScope;
}
namespace tessaro::audio_engine::effects {
class FxrackHost;
}
namespace tessaro::audio_engine::render {
class AudioCache;
class SourceIndex;
}  // namespace tessaro::audio_engine::render

namespace tessaro::audio_engine::engine {

class StemsController;
struct ProjectSchedule;

inline constexpr std::size_t kRenderCommandEntries = 16384;
inline constexpr std::size_t kLiveOpEntries = 1024;

class alignas(64) Engine::Impl {
 public:
  class StemsRelay;
  struct Render;
  class RingSink;

  explicit Impl(EngineOptions options);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const EngineOptions& options() const { return options_; }
  // The effects options with the engine's message-loop turn as their pump; none without effects.
  std::optional<exporter::EffectsOptions> effectsOptions() const;
  void addPlayNote(const std::string& text);
  std::vector<std::string> playNotes() const;
  // Called by a live play's dry-on-error host: the first three failures become play notes.
  void noteEffectsFailure(const std::string& text);
  void resetEffectsFailures() { effectsFailures_.store(0); }
  std::int32_t playState() const { return playState_.load(); }
  void setPlayState(std::int32_t state);

  // Message thread.
  // Runs fn there and waits; rethrows its exception. In 'caller' mode an interruptible call that a
  // play interrupt overtakes throws core::Cancelled without having run fn. On the message thread
  // itself fn runs at once.
  void runOnMessageThread(const std::function<void()>& fn, bool interruptible);
  // Hands a thing to the thread that frees what the render and message threads let go of; the
  // waiting form returns once it is freed.
  void freeLater(std::unique_ptr<synth::Discarded> thing);
  void freeNowElsewhere(std::unique_ptr<synth::Discarded> thing);
  void postToMessageThread(std::function<void()> fn);
  void drainMessageQueue();
  std::function<void()> mainLoopTurn() const;
  void pumpMessageThread();
  bool onMessageThread() const;
  // Marks the calling thread as this engine's message thread.
  void markMessageThread();
  bool closing() const { return closing_.load() != 0; }

  // Records.
  RecordsResult applyRecords(model::ChangeSet changes);
  RecordsResult loadProject(model::ChangeSet changes);
  std::shared_ptr<const model::Project> project() const;
  std::pair<std::shared_ptr<const model::Project>, std::uint64_t> projectAndRevision() const;
  std::uint64_t recordsChangeCount() const { return recordsChangeCount_.load(); }
  std::uint64_t projectLoadCount() const { return projectLoadCount_.load(); }
  double recordsApplySeconds() const { return recordsApplySeconds_.load(); }

  // The project scheduled as an export schedules it; throws what a step throws.
  std::unique_ptr<ProjectSchedule> makeProjectSchedule(std::shared_ptr<const model::Project> project,
                                                       const schedule::PlanOptions& options,
                                                       const std::optional<host::RenderScope>& scope);
  // The same up to the control source, with no schedule yet: for planning beat by beat, or for
  // scheduleProject later.
  std::unique_ptr<ProjectSchedule> makeProjectControls(std::shared_ptr<const model::Project> project,
                                                       const std::optional<host::RenderScope>& scope);
  static void scheduleProject(ProjectSchedule& made, const schedule::PlanOptions& options);
  std::unique_ptr<ProjectSchedule> makeProjectScheduleFrom(std::shared_ptr<const model::Project> project,
                                                           std::int32_t firstBeat);

  // Caches.
  std::shared_ptr<render::AudioCache> audioCache();
  const std::shared_ptr<render::SourceIndex>& sourceIndex() const { return sourceIndex_; }
  stems::StemSourceReader stemSource(const std::string& audioKey);
  StemsController* stemsController() const { return stemsController_.get(); }
  StemsRelay* stemsRelay() const { return stemsRelay_.get(); }

  // Control thread.
  // Queues an interrupting request: fn gets the request's op number. `alongside` runs in the same
  // step as the numbering, under the queue's lock: a request that checks its op number there sees
  // what it did only together with the newer number.
  void interrupt(std::function<void(std::uint64_t op)> fn, const std::function<void()>& alongside = {});
  // Queues work without interrupting.
  void post(std::function<void()> fn);
  // Returns once the control work queued before the call has run, the message-thread work it
  // forwards among it, or once `enough` holds (asked every 2 ms); at once on the control thread and
  // once the control thread stops.
  void awaitControlWork(const std::function<bool()>& enough = {});
  bool interrupted() const { return interrupt_.load() != 0; }
  void clearInterrupt() { interrupt_.store(0); }
  std::uint64_t opSequence() const;
  bool onControlThread() const { return std::this_thread::get_id() == controlThreadId_.load(); }
  // -1 no stop pending, 0 queued behind other work, 2 waiting for the message thread.
  std::int32_t stopPhase() const { return stopPhase_.load(); }
  void setStopPhase(std::int32_t phase);
  double messageThreadWait() const { return messageThreadWait_.load(); }
  std::uint64_t liveChangeCount() const { return liveChange_.load(); }

  // Play control.
  // Engine::stop: counts the first of several stops and interrupts with the stop.
  void requestStop();
  // On the control thread: ends the render, retires the play and times the stop.
  void stopPlay();
  // A play that reached its end.
  void endPlay();
  // The device's next pull jumps over every block queued so far, without a crossfade.
  void resetOutputPosition();
  // Interrupts with a stop, then fails the play with the text.
  void failPlay(const std::string& text);
  void markFailed(const std::string& text);
  // Destroys the play of the last render on the message thread; times it when `times` is given.
  void retire(StopTimes* times);
  std::uint64_t nextGeneration() { return ++playGeneration_; }
  void awaitRenderGeneration(std::uint64_t generation);
  void setTiming(const TimingRecord& record);
  TimingRecord lastTiming() const;
  bool livePlayActive() const { return livePlayActive_.load() != 0; }
  void setLivePlayActive(bool active) { livePlayActive_.store(active ? 1 : 0); }
  // The play's synth session, built on the message thread; notes and failed plug-ins are reported.
  std::unique_ptr<exporter::SynthSession> makeSession(const std::shared_ptr<const model::Project>& project,
                                                      const automation::ControlEvaluator& evaluator,
                                                      const PlayOptions& options);
  // Posts beat `beat` of the schedule as note and control commands: notes that ended by
  // `fromSeconds` or start before `notBeforeSeconds` stay out; then lets the host pump.
  void postBeat(schedule::ExportSchedule& schedule, schedule::ControlUpdates& updates, std::uint64_t beat,
                effects::FxrackHost* host, double fromSeconds, std::int32_t tag, double notBeforeSeconds);
  // The stop's wait text while a stop is under way, else empty.
  std::string stopWaitNote() const;

  // Render thread.
  void postRender(RenderCommand command);
  void postOp(const LiveOp& op);
  // The export play's driven render: renders up to the target and waits for it.
  void renderToAndWait(double target);
  double renderedUpTo() const { return renderedUpTo_.load(); }
  std::uint64_t producerWaits() const { return producerWaits_.load(); }
  void wakeRender();

  // Live play.
  struct View;
  struct Segment;
  class LivePlay;
  // Engine::play: queues the play request.
  void requestPlay(const PlayOptions& options);
  // The play request on the control thread: a later request makes it do nothing.
  void runPlayRequest(std::uint64_t op, const PlayOptions& options);
  // The play on the audio device: returns when the play ended, was interrupted or could not start.
  void playDevice(const PlayOptions& options, std::shared_ptr<const model::Project> project, std::uint64_t revision);
  // The play through the export pipeline (play options mode 1).
  void playExport(const PlayOptions& options, std::shared_ptr<const model::Project> project, std::uint64_t revision);
  // The synth time the render thread reached last (the play position) and the count of its steps.
  double playPosition() const { return renderedUpTo_.load(); }
  void setPlayPosition(double seconds) { renderedUpTo_.store(seconds); }
  std::uint64_t renderSequence() const { return renderProgress_.load(); }
  // Waits until the render thread counted a step after `seen`, or an interrupt came. `seen` is read
  // before the call: an interrupt sets its flag before it counts, so one that came before that read
  // is seen here and one after it has changed the count.
  void awaitRenderSequence(std::uint64_t seen) const {
    if (!interrupted()) renderProgress_.wait(seen);
  }
  // The live render stands still for audio its feed has not put yet. It counts a step when it
  // begins to wait, so a play loop waiting for the next step sees it, and then counts none until a
  // block is rendered: the loop has to go on stepping by itself to bring the audio in.
  bool renderWaitsForAudio() const { return renderWaitsForAudio_.load(); }
  // Segment ids count from 1; the statistics' segment count is the last one given.
  std::uint64_t nextSegmentId() { return liveCounters_.segments.fetch_add(1) + 1; }
  double lastSegmentBuildSeconds() const { return lastSegmentBuildSeconds_.load(); }
  void setLastSegmentBuildSeconds(double seconds) { lastSegmentBuildSeconds_.store(seconds); }
  // The device's output latency in seconds, set by the device output (0 until it is known).
  double outputLatency() const { return outputLatency_.load(); }
  void setOutputLatency(double seconds) { outputLatency_.store(seconds); }
  std::int64_t playRequestedAt() const { return playRequestedAt_.load(); }
  std::uint64_t plays() const { return liveCounters_.plays.load(); }
  void countPlay() { liveCounters_.plays.fetch_add(1); }
  // A records revision spliced into the play, and what its feed's replan retired and (re)started.
  void countSplice() { liveCounters_.editsSpliced.fetch_add(1); }
  void countSpliceReplan(std::uint64_t retired, std::uint64_t started) {
    liveCounters_.conversationsRetired.fetch_add(retired);
    liveCounters_.conversationsRestarted.fetch_add(started);
  }
  // A replaced segment's slot cut with a fade, or at once.
  void countSlotCut(bool faded) { (faded ? liveCounters_.fadedCuts : liveCounters_.immediateCuts).fetch_add(1); }
  double lastViewBuildSeconds() const { return lastViewBuildSeconds_.load(); }
  void setLastViewBuildSeconds(double seconds) { lastViewBuildSeconds_.store(seconds); }
  double lastSpliceSeconds() const { return lastSpliceSeconds_.load(); }
  void setLastSpliceSeconds(double seconds) { lastSpliceSeconds_.store(seconds); }
  std::uint64_t splices() const { return liveCounters_.editsSpliced.load(); }
  void addFedWork(std::uint64_t units) { liveCounters_.fedWork.fetch_add(units); }
  std::uint64_t fedWork() const { return liveCounters_.fedWork.load(); }
  // Stretcher inputs that the feeds premixed as silence.
  void addSilentStretchInputs(std::uint64_t inputs) { liveCounters_.silentStretchInputs.fetch_add(inputs); }
  // How many lanes of the current feed wait for their source (statuses 3 and 4).
  void setCoveredStatuses(std::uint64_t count) { liveCounters_.coveredStatuses.store(count); }
  std::uint64_t coveredStatuses() const { return liveCounters_.coveredStatuses.load(); }
  // How many conversations of the current feed are late; a stop sets it back to 0.
  void setLateStretches(std::uint64_t count) { liveCounters_.lateStretches.store(count); }
  // Export entry.
  // Runs an offline export of the current project on the thread the message-thread mode gives it.
  exporter::ExportReport exportProject(exporter::AudioSink* sink, exporter::ExportOptions options);

  // Live controls: requests of the session's threads that change a running play, and what the
  // play steps read of them.
  void setChannelMuted(std::int32_t channel, bool muted);
  void setAutomaticVolume(bool enabled);
  // False only for an unknown control that cannot wait for an edit to define it.
  bool override(std::int32_t lane, const std::string& name, const std::optional<double>& value);
  bool queueOverride(std::int32_t lane, const std::string& name, const std::optional<double>& value);
  std::optional<std::int32_t> controlNumber(const std::string& name) const;
  std::uint64_t controlMapVersion() const { return liveControls_.mapVersion(); }
  // The play's controls as live requests address them; waiting overrides they define are applied.
  void rebuildControlMap(const automation::ControlEvaluator& evaluator);
  // All (a new play) silently; otherwise those whose wait ran out by now (steady_clock nanoseconds;
  // the current time when not given), each with a play note.
  void dropOverrides(bool all, std::optional<std::int64_t> now = std::nullopt);
  // Set while a live play exists: overrides of unknown controls may wait.
  void setAcceptOverrides(bool accept) { overridesWait_.store(accept ? 1 : 0); }
  const LiveControls& liveControls() const { return liveControls_; }
  // Some posted live op is not taken by the render thread yet. Once none is, a command posted after
  // it runs after every one of them was applied: a turn applies the ops it takes before its commands.
  bool liveOpsPending() const { return !liveOps_.empty(); }
  void setMetronome(const MetronomeSettings& settings);
  void setLoop(std::int32_t startBeat, std::int32_t endBeat);
  void clearLoop();
  void seek(double beat, const SeekOptions& options);
  void setPreviewMode(const PreviewModeSettings& settings);
  // What the play steps take of them: each seek and loop request once; a new play forgets the seek
  // asked before it and adopts the loop asked before it.
  std::optional<SeekRequest> takeSeekRequest() { return liveSettings_.takeSeek(); }
  std::optional<LoopRange> takeLoopRequest() { return liveSettings_.takeLoop(); }
  LoopRange adoptPendingLoop() { return liveSettings_.startPlay(); }
  LoopRange currentLoop() const { return liveSettings_.currentLoop(); }
  void setCurrentLoop(const LoopRange& loop) { liveSettings_.setCurrentLoop(loop); }
  LiveSettingsSnapshot liveSettingsSnapshot() const { return liveSettings_.snapshot(); }
  void skipAutomation(std::int32_t lane);
  std::int32_t skipLane() const { return skipLane_.load(); }
  void setStemSolos(StemSolos solos);
  // The current solos and their version.
  std::pair<std::shared_ptr<const StemSolos>, std::uint64_t> stemSolos() const;
  void prepareStems(const std::string& id, std::int32_t fromBeat, std::optional<std::int32_t> toBeat, bool hq,
                    bool allStems);
  void planStemsAround(std::int32_t beat, bool hq);
  void separateStems(const std::string& audioKey, const std::string& stemType);
  void sourceIndex(const std::string& audioKey, const std::string& chunkVersion,
                   std::optional<codec::ChunkMap> chunkMap);
  // What the play's coverage publishes: blocked on an uncovered beat (the device output holds at the
  // mix beat of its mark) and waiting for stems; cleared when the play ends or stops.
  void setCoverageState(const StemCoverage::Block& block, bool waitingForStems);
  void clearCoverageState() { setCoverageState({}, false); }
  bool waitingForStems() const { return waitingForStems_.load() != 0; }

  // Live effects: the engine's one effects host for live plays, lent to exports. Message thread
  // only, except the entry points that post (effectChanges, warmEffects, loadAddedMultiEffects,
  // withLiveEffects, withLivePlugin, pluginLoadResult) and the flags.
  void makeLiveHost();
  std::vector<exporter::PluginLoadFailure> setUpLiveEffects(const std::shared_ptr<const model::Project>& project,
                                                            std::vector<std::string>& notes,
                                                            std::vector<exporter::MultiEffectFailure>& failures);
  std::vector<exporter::MultiEffectFailure> setUpMultiEffectLanes(const model::Project& project);
  void syncLiveEffects(const std::shared_ptr<const model::Project>& project);
  void followRecordsLive(const std::shared_ptr<const model::Project>& project);
  void effectChanges(const std::shared_ptr<const model::Project>& previous,
                     const std::shared_ptr<const model::Project>& project);
  void warmEffects();
  void loadAddedMultiEffects(const std::shared_ptr<const model::Project>& project);
  // The host made ready for the current project; null without effects or when it cannot be made.
  effects::FxrackHost* liveHost();
  std::set<MultiEffectPlacement> liveMultiEffects() const;
  void addLiveMultiEffect(const MultiEffectPlacement& placement);
  void reportMultiEffectFailure(const exporter::MultiEffectFailure& failure);
  // Null unless the host is idle and the export renders the project's effects.
  effects::FxrackHost* lendLiveHost(bool exportHasEffects, bool exportLoadsEffects);
  void endLiveHostLoan(const std::shared_ptr<const model::Project>& project, std::uint64_t loadCount, bool allLoaded);
  void runOrDeferLive(std::function<void()> task);
  void runDeferredLive();
  // Runs live-effects work on the message thread; its failure becomes a play note.
  void runLiveTask(const std::function<void()>& task);
  // The end of a retired play's use of the host, after its session was destroyed.
  void endLiveHostUse();
  void tearDownLiveEffects();
  void withLiveEffects(std::function<void(effects::FxrackHost*)> fn);
  void withLivePlugin(std::int32_t lane, const std::string& pluginId, std::function<void(effects::FxrackHost*)> fn);
  bool liveHostLent() const { return liveHostLent_.load() != 0; }
  bool exportRunning() const { return exportRunning_.load() != 0; }
  // The statistics' effectSetups: the live host's full set-ups.
  std::uint64_t fullSetupCount() const { return liveCounters_.effectSetups.load(); }
  // Plug-in operations: taken from a plugin message (dropped unless kind 2 or lane 0..63), sent to
  // the render thread during a live play, else applied to the live host on the message thread.
  void pluginOp(PluginOpRequest request);
  void forwardPluginOp(std::unique_ptr<detail::PluginOp> op);
  // Control thread: frees the plug-in operations, the held entries, the sample buffers and the
  // commands the render thread is done with.
  void drainReturnRings();
  // Live plug-in records.
  std::map<PluginKey, WantedPlugin> wantedPlugins(const model::Project& project) const;
  void reconcileLivePlugins(const std::map<PluginKey, WantedPlugin>& wanted);
  bool removeLivePlugin(const PluginKey& key);
  void retryPluginRemovals();
  void rebuildLivePlugins(const model::Project& project, const std::vector<exporter::PluginLoadFailure>& failures);
  void onPluginLoadResult(std::int32_t lane, const std::string& pluginId, const std::string& savedState,
                          const std::string& result);
  void pluginLoadResult(std::int32_t lane, const std::string& requestedId, const std::string& loadedId);
  void onPluginParameterChanged(std::int32_t lane, const std::string& pluginId, const std::string& parameterName,
                                const std::string& parameterId, float value);
  void refreshPluginStates(bool forced, std::vector<SavedPluginState>* states);
  void runOpsAwaitingLoad();
  const std::map<PluginKey, LivePlugin>& livePlugins() const { return livePlugins_; }

  OutputRing& outputRing() { return outputRing_; }
  const ReleasedBuffers& releasedBuffers() const { return releasedBuffers_; }
  std::size_t renderCommandSlots() const { return renderCommands_.slotCount(); }
  std::size_t liveOpSlots() const { return liveOps_.slotCount(); }

  // Device output.
  // The device's pull: reads the output ring, wakes the render thread, adapts the fill target and
  // measures when an awaited play or seek is first heard.
  std::size_t pullBlocks(std::span<AudioBlock> blocks);
  bool isHolding() const;
  // The play waits for a position of its own: it holds, or a seek's first block is on its way (its
  // new position not heard yet). An empty pull then is no shortage.
  bool playWaits() const;
  bool emptyPullExcused() const;
  // The live play's waiting beat, or none when it waits no more.
  void setHold(std::optional<double> beat);
  double holdPosition() const { return holdPosition_.load(); }
  std::uint64_t holds() const { return holds_.load(); }
  std::uint64_t holdEnds() const { return holdEnds_.load(); }
  // Set while the play waits for a source's coverage, with the beat it waits at.
  void setCoverageBlocked(std::optional<double> beat);
  // An empty pull counts as a shortage only within one epoch.
  std::uint64_t continuityEpoch() const { return continuityEpoch_.load(); }
  void advanceContinuityEpoch() { continuityEpoch_.fetch_add(1); }
  // The anchor ids that the live play awaits at a play's start and at a seek, with the steady
  // time (ns) of the request; the first pulled block of the id sets its heard latency once.
  struct Heard {
    std::uint64_t anchorId = 0;
    double latency = 0.0;  // seconds; 0 until heard
    bool heard = false;
  };
  void awaitPlayHeard(std::uint64_t anchorId, std::int64_t requestedAt, const HeardRecord& record = {});
  void awaitSeekHeard(std::uint64_t anchorId, std::int64_t requestedAt, const HeardRecord& record = {});
  Heard playHeard() const;
  Heard seekHeard() const;
  // Of the last pull that took blocks: the beat (word 5), segment key (word 10) and steady time.
  double lastPulledBeat() const { return lastPulledBeat_.load(); }
  std::uint64_t lastPulledKey() const { return lastPulledKey_.load(); }
  std::int64_t lastPullTime() const { return lastPullTime_.load(); }
  // The statistics and control values: the render thread publishes them after each block; the
  // snapshot overlays the engine's live values.
  void publishStatistics(const EngineStatistics& statistics) { statistics_.publish(statistics); }
  void publishControlValues(const ControlValues& values) { controlValues_.publish(values); }
  const SequencePublished<EngineStatistics>& statisticsBlock() const { return statistics_; }
  EngineStatistics statsSnapshot() const;
  ControlValues controlValuesSnapshot() const { return controlValues_.read(); }
  // Source positions: the live play pushes the timeline of each view it builds; the positions are
  // read from the revision of the last pulled block.
  TimelineHistory& timelineHistory() { return timelineHistory_; }
  std::vector<SourcePosition> sourcePositions() const;
  // Set while the play holds for stems.
  void setWaitingForStems(bool waiting) { waitingForStems_.store(waiting ? 1 : 0); }
  // Counters that the live play keeps and the snapshot copies unchanged (the statistics' fields of
  // the same names).
  struct LiveCounters {
    std::atomic<std::uint64_t> effectSetups{0};
    std::atomic<std::uint64_t> editsSpliced{0};
    std::atomic<std::uint64_t> conversationsRetired{0};
    std::atomic<std::uint64_t> conversationsRestarted{0};
    std::atomic<std::uint64_t> plays{0};
    std::atomic<std::uint64_t> segments{0};
    std::atomic<std::uint64_t> fedWork{0};
    std::atomic<std::uint64_t> coveredStatuses{0};
    std::atomic<std::uint64_t> fadedCuts{0};
    std::atomic<std::uint64_t> immediateCuts{0};
    std::atomic<std::uint64_t> primedBatches{0};
    std::atomic<std::uint64_t> primedLanes{0};
    std::atomic<std::uint64_t> lateStretches{0};
    std::atomic<std::uint64_t> silentStretchInputs{0};
  };
  LiveCounters& liveCounters() { return liveCounters_; }

 private:
  void controlLoop();
  void renderLoop();
  void runRenderCommand(RenderCommand& command);
  // A command whose handler ran: during a play what its payload still owns goes to the spent
  // commands, to be freed where the return rings are drained.
  void handBack(RenderCommand& command);
  void applyOp(const LiveOp& op);
  // Render thread: a plug-in operation of the live op ring, its delivery between blocks, and its
  // hand-back through the finished ring.
  void takePluginOp(detail::PluginOp* op);
  void deliverPluginOps();
  void finishPluginOp(detail::PluginOp* op);
  void apply(detail::StartRender& start);
  // A live segment's switch: cuts and releases at the switch time, then the switch entry of the
  // beat-time ring (applied at once when the ring is full).
  void queueSwitch(const SwitchRecord& record);
  // Installs a dynamic control table and moves the overrides it renumbers.
  void applyControlTable(std::unique_ptr<exporter::ControlTable> table);
  // One step of the current render; true when it did work.
  bool renderStep();
  void writeEndMarker();
  // Stops or fades the voices of a live play's slot from the time on.
  void cutSlot(std::int32_t slot, double time, double fade);
  // An exception out of a render turn: the render ends and, the first time, the play fails.
  void renderFailed(const std::string& message);
  // The render thread's end of a render: its session goes to the current play holder.
  void endRender();
  // Waits for a free slot of the output ring; null when a stopping play's ring is full.
  AudioBlock* acquireSlot();
  void publishBlock();
  void acknowledge(std::uint64_t generation);
  void notifyLiveChange();
  // Builds the project of a store's snapshot; none, with the reason, when it does not build.
  std::shared_ptr<const model::Project> makeProject(const model::RecordStore& store, std::string& error);
  void syncSourceIndex(const model::Project& project);
  void syncAudioCache(const model::Project& project);
  RecordsResult recordsAccepted() const;

  EngineOptions options_;

  // Records.
  mutable std::mutex recordsMutex_;
  std::unique_ptr<model::RecordStore> store_;
  std::shared_ptr<const model::Project> project_;
  std::uint64_t revision_ = 0;
  std::atomic<std::uint64_t> recordsChangeCount_{0};
  bool outOfSync_ = false;
  std::atomic<std::uint64_t> projectLoadCount_{0};
  std::atomic<double> recordsApplySeconds_;

  OutputRing outputRing_;
  CommandRing<RenderCommand> renderCommands_{kRenderCommandEntries};
  CommandRing<LiveOp> liveOps_{kLiveOpEntries};

  // Control thread state.
  mutable std::mutex controlMutex_;
  std::condition_variable controlCondition_;
  std::deque<std::function<void()>> controlQueue_;
  bool controlStop_ = false;
  std::uint64_t opSequence_ = 0;
  std::atomic<std::uint8_t> interrupt_{0};
  std::atomic<std::int32_t> stopPhase_{-1};
  std::atomic<double> messageThreadWait_{0.0};
  std::atomic<std::uint8_t> renderQuit_{0};
  alignas(64) std::atomic<std::uint64_t> renderWake_{0};
  alignas(64) std::atomic<std::uint64_t> liveChange_{0};
  std::atomic<std::int32_t> playState_{kPlayIdle};
  std::atomic<std::int64_t> playRequestedAt_{0};
  std::atomic<std::int64_t> stopRequestTime_{0};
  std::atomic<std::int64_t> stopStart_{0};
  std::atomic<std::int64_t> phaseStart_{0};
  std::uint64_t playGeneration_ = 0;
  alignas(64) std::atomic<std::uint64_t> renderAcknowledged_{0};
  std::atomic<std::uint8_t> livePlayActive_{0};
  std::atomic<std::uint8_t> overridesWait_{0};

  // The render thread's current render and its sink, and the session of the render that ended last.
  std::unique_ptr<Render> render_;
  std::unique_ptr<RingSink> sink_;
  std::atomic<double> renderedUpTo_{0.0};
  bool renderStopped_ = false;
  std::atomic<std::uint64_t> producerWaits_{0};
  alignas(64) mutable std::atomic<std::uint64_t> renderProgress_{0};
  std::atomic<bool> renderWaitsForAudio_{false};
  // What the live ops set, kept by the render thread for the next live render.
  struct Override {
    std::int32_t channel = 0;
    std::int32_t control = 0;
    double value = 0.0;
  };
  bool automaticVolume_ = false;
  std::uint64_t muteBits_ = 0;
  std::array<Override, 256> overrides_{};
  std::uint64_t overrideCount_ = 0;
  double metronomeLevel_ = 0.0;
  bool metronomeSet_ = false;
  std::mutex retireMutex_;
  std::unique_ptr<exporter::SynthSession> currentPlay_;
  mutable std::mutex timingMutex_;
  TimingRecord timing_;

  // Live play.
  std::atomic<double> lastSegmentBuildSeconds_{0.0};
  std::atomic<double> outputLatency_{0.0};
  std::atomic<double> lastViewBuildSeconds_{0.0};
  std::atomic<double> lastSpliceSeconds_{0.0};

  mutable std::mutex playNotesMutex_;
  std::vector<std::string> playNotes_;
  std::atomic<std::int32_t> effectsFailures_{0};

  // Live controls.
  LiveSettings liveSettings_;
  std::atomic<std::int32_t> skipLane_{-1};
  mutable std::mutex stemSolosMutex_;
  std::shared_ptr<const StemSolos> stemSolos_ = std::make_shared<const StemSolos>();
  std::uint64_t stemSolosVersion_ = 0;
  LiveControls liveControls_{[this](const LiveOp& op) { postOp(op); }};
  std::atomic<std::uint8_t> waitingForStems_{0};

  // Caches.
  std::mutex audioCacheMutex_;
  std::shared_ptr<render::AudioCache> audioCache_;
  std::shared_ptr<render::SourceIndex> sourceIndex_;

  // Stems: the controller goes before the relay it reports to.
  std::unique_ptr<StemsRelay> stemsRelay_;
  std::unique_ptr<StemsController> stemsController_;

  // Live effects (message-thread data; the two flags are read elsewhere).
  std::unique_ptr<effects::FxrackHost> liveHost_;
  std::shared_ptr<const model::Project> hostProject_;
  std::uint64_t hostLoadCount_ = 0;
  std::set<MultiEffectPlacement> liveAddedMultiEffects_;
  std::set<std::int32_t> appendedLanes_;
  std::atomic<std::uint8_t> liveHostLent_{0};
  std::atomic<std::uint8_t> exportRunning_{0};
  std::deque<std::function<void()>> deferredLive_;
  std::vector<SavedPluginState> savedPluginStates_;
  std::map<PluginKey, LivePlugin> livePlugins_;
  std::map<PluginKey, std::vector<std::function<void()>>> opsAwaitingLoad_;
  std::map<PluginKey, std::int64_t> stateRefreshTimes_;
  // Plug-in operations held by the render thread, and those it handed back (filled slots).
  static constexpr std::size_t kPendingPluginOps = 256;
  std::vector<detail::PluginOp*> pendingPluginOps_ = [] {
    std::vector<detail::PluginOp*> room;
    room.reserve(kPendingPluginOps);
    return room;
  }();
  std::array<std::atomic<detail::PluginOp*>, kPendingPluginOps + 1> finishedPluginOps_{};
  std::size_t finishedWrite_ = 0;
  std::size_t finishedRead_ = 0;
  // Held notes and control updates that the render thread dropped, freed with the plug-in operations.
  HeldDrops heldDrops_;
  // The sample buffers a render's stream cache let go of, freed with them.
  ReleasedBuffers releasedBuffers_;
  // The render commands, and the control tables they replaced, that a play's render is done with.
  SpentCommands spentCommands_;
  // What an export lets go of after its last block, and what a message-thread call in 'render' mode
  // leaves, freed off the threads that render (one producer at a time, under the mutex).
  std::mutex laterFreesMutex_;
  render::DiscardThread laterFrees_{16};

  // Message thread.
  std::mutex messageMutex_;
  std::deque<MessageItem> messageQueue_;
  std::atomic<std::thread::id> controlThreadId_;
  std::thread renderThread_;
  std::thread controlThread_;
  std::atomic<std::uint8_t> closing_{0};
  std::atomic<bool> controlExited_{false};

  // Device output.
  struct HeardWatch {
    std::atomic<std::uint64_t> anchorId{0};
    std::atomic<std::int64_t> requestedAt{0};
    std::atomic<double> latency{0.0};
    std::atomic<std::uint8_t> heard{0};
    // Set by the render thread when it commits the anchor's first block: the blocks queued before it.
    std::atomic<std::int64_t> blocksAhead{-1};
    std::atomic<std::uint64_t> seenAnchorId{0};
    HeardRecord record;  // under heardRecordsMutex_
  };
  void watchHeard(HeardWatch& watch, std::uint64_t anchorId, std::int64_t requestedAt, const HeardRecord& record);
  // Render thread: a block of the anchor is about to be queued behind `queued` blocks.
  void watchCommitted(std::uint64_t anchorId, std::uint64_t queued);
  HeardStatistics heardStatistics(const HeardWatch& watch) const;
  static Heard heardOf(const HeardWatch& watch);
  std::atomic<std::uint8_t> holding_{0};
  std::atomic<double> holdPosition_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<std::uint64_t> holds_{0};
  std::atomic<std::uint64_t> holdEnds_{0};
  std::atomic<std::uint8_t> coverageBlocked_{0};
  std::atomic<double> coverageBlockedBeat_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<std::uint64_t> continuityEpoch_{0};
  HeardWatch playHeard_;
  HeardWatch seekHeard_;
  std::atomic<double> lastPulledBeat_{0.0};
  std::atomic<std::uint64_t> lastPulledKey_{0};
  std::atomic<std::int64_t> lastPullTime_{0};
  mutable std::mutex heardRecordsMutex_;
  LiveCounters liveCounters_;
  SequencePublished<EngineStatistics> statistics_;
  SequencePublished<ControlValues> controlValues_;
  // Source positions.
  TimelineHistory timelineHistory_;

  // Render statistics (render thread only): the live blocks' render times, and what each
  // committed block publishes.
  RenderTiming renderTiming_;
  void publishBlockStatistics(const BlockMetadata& meta);

  // Re-priming (render thread): after a late switch, the effects of the lanes that start sounding
  // are primed from the notes and control updates that a live render with effects keeps.
 public:
  std::uint64_t primedBatches() const { return liveCounters_.primedBatches.load(); }
  std::uint64_t primedLanes() const { return liveCounters_.primedLanes.load(); }
  double primingSeconds() const { return primingSeconds_.load(); }

 private:
  void rePrime(double time, std::int32_t slot);
  std::atomic<double> primingSeconds_{0.0};
};

}  // namespace tessaro::audio_engine::engine
