#pragma once
// One play of the mix on the audio device, run on the control thread: the set-up, then steps until
// the mix has been rendered to its end or the play is interrupted. Each step keeps the segments fed
// and posted ahead of the render thread, takes the seek and loop requests, follows records
// revisions and tells the render thread how far it may render.
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/threads/thread_names.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/export_entry/command_cache_sink.h"
#include "engine/engine/live/segment.h"
#include "engine/engine/live/coverage_segment.h"
#include "engine/engine/live/loop_range.h"
#include "engine/engine/live/stem_coverage.h"
#include "engine/engine/live/live_settings_snapshot.h"
#include "engine/engine/live/preview_skip.h"
#include "engine/engine/live/stem_solos.h"
#include "engine/engine/live/streamed_source.h"
#include "engine/engine/live/view.h"
#include "engine/export/synth/control_table.h"
#include "engine/render/live/live_stretchers.h"

namespace tessaro::audio_engine::engine {

class Engine::Impl::LivePlay {
 public:
  LivePlay(Engine::Impl& engine, const PlayOptions& options, std::shared_ptr<const model::Project> project,
           std::uint64_t revision);
  ~LivePlay();
  LivePlay(const LivePlay&) = delete;
  LivePlay& operator=(const LivePlay&) = delete;

  // False when the play ended at once (its start lies past the mix).
  bool setUp();
  // One step; false once the play has been rendered to its end.
  bool step();
  // Waits for the next step's occasion: the next rendered block, or 2 ms.
  void wait();
  // Notes the current feed's messages and ends the play.
  void finish();

 private:
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();

  // A jump of the play position being prepared: a seek, a loop jump or the splice of a revision.
  struct PendingSwitch {
    bool loop = false;
    bool splice = false;
    double target = 0.0;
    std::optional<double> alignment;
    std::optional<double> usedAlignment;
    std::int64_t askedAt = 0;
    std::unique_ptr<Segment> segment;
    double buildSeconds = 0.0;
    std::uint64_t switchIndex = 0;
    bool timeKnown = false;
    bool restore = false;
    std::uint64_t savedIndex = 0;
    bool savedTimeKnown = false;
    double savedTime = 0.0;
    double switchTime = 0.0;
    bool keepToAligned = false;
    std::uint64_t limitIndex = 0;
    bool limitSet = false;
    double cutTime = 0.0;
    bool readyNoted = false;
    std::int64_t readyAt = 0;
    double readyAhead = 0.0;
    // Waiting time per feed status 1..6, the status being timed and since when.
    double stageSeconds[6] = {0, 0, 0, 0, 0, 0};
    std::int32_t timedStatus = -1;
    std::int64_t timedSince = 0;
  };

  // Segments.
  std::shared_ptr<const View> makeView(std::shared_ptr<const model::Project> project, std::uint64_t revision,
                                       std::int32_t skipLane, std::uint64_t stemSolosVersion,
                                       const StemSolos& stemSolos, const View* previous);
  std::shared_ptr<schedule::ExportSchedule> planLive(const View& view, std::uint32_t startBeat,
                                                     std::optional<double> startTime,
                                                     std::optional<double> timeOffset, std::int32_t slot,
                                                     bool shortPlan);
  std::unique_ptr<Segment> makeSegment(std::shared_ptr<const View> view, std::uint32_t startBeat,
                                       std::optional<double> startTime, double timeOffset, std::int32_t slot,
                                       bool shortPlan);
  std::unique_ptr<Segment> allocate(std::shared_ptr<const View> view, std::uint32_t startBeat,
                                    std::optional<double> startTime, double timeOffset, bool shortPlan);
  Segment* pickRetiring(bool soon);
  void cutSlot(Segment& segment, double fade);
  void closeSegment(Segment& segment);
  void freeSlot(std::int32_t slot);
  void postBeats(Segment& segment, double now);
  void endSegment(Segment& segment);
  // The metronome's click of a plan beat, unless it would sound before `earliest`.
  void postClick(const Segment& segment, std::uint64_t index, double earliest);
  bool replacedStillPosting() const;
  void premixAll(double now);
  void accountFedWork();
  void laneStatuses();

  // What the coverage of the play reads of a segment in this step.
  static CoverageSegment coverageOf(Segment& segment);
  void coverageStep(double now);
  // One note, after a while, naming the streamed sources the segment's first beat still waits for.
  void noteStreamWait(const Segment& segment, std::int64_t askedAt);
  // Stems for `beats` beats of the segment's plan from the mix beat on.
  void planStems(const Segment& segment, std::int32_t firstBeat, std::int32_t beats);

  // Steps.
  void runJob(std::int32_t kind, const std::function<void()>& job);
  void startGate(double now);
  void computeHorizon(double now);
  double horizonFor(double now);
  bool endCheck(double now);

  // Seeks, loops and switches.
  void controlPoll(double now);
  void seek(double target, std::optional<double> alignment, double now, std::int64_t askedAt,
            std::uint64_t fromIndex, bool keepToAligned);
  void loopCheck(double now);
  void buildPending(double now);
  void pendingStep(double now);
  void cancelPending();
  void takeOver(double time, bool cutShort, bool late);
  // What a seek's take-over at `time` tells of how the seek came to be heard.
  HeardRecord seekRecord(const PendingSwitch& pending, double time) const;
  // Performs a skip that preview mode suggested while posting beats.
  void previewSkip(double now);
  void lateTakeOver();
  void adoptCurrentFeed(Segment& next, double switchTime, bool shortPlan);
  std::uint64_t nextBeatAfter(double time) const;
  bool loopOn() const { return loop_.enabled && loop_.startBeat < loop_.endBeat; }

  void replanFrom(Segment& segment, double startTime, double offset);
  // Builds the full plan of a seek's short one; false when it could not.
  bool extendSeekPlan(Segment& segment);
  // The first deadlines of the current segment's feed and the horizon of the start.
  void firstDeadlines();

  // Records revisions.
  // `forSeek`: a seek is about to be made, which takes the newest view even while splices wait.
  void editCheck(double now, bool forSeek = false);
  // An edit that added or removed controls without renumbering any: the new control table goes to
  // the render thread at once.
  void postAddedControls(const automation::ControlEvaluator& previous, const automation::ControlEvaluator& next);
  void spliceStep(double now);
  // A splice must wait: audio that earlier replans moved to a channel's oldest backup still plays,
  // which a replan would drop as it moves the channel to its backups again; or the stretchers the
  // last replan started have not yet put their first audio.
  bool spliceHeld(double now) const;
  void splice(double now);
  // The segment of a splice at `beat`, none when the plan has no beats or the feed cannot take it.
  // Above 0, `refuseStartsWithin`: none either, with `refused` set, when the feed would start a
  // stretcher read within that many seconds of the beat.
  std::unique_ptr<Segment> spliceSegment(std::uint32_t beat, double startTime, double offset,
                                         double refuseStartsWithin, bool& refused);
  // The control table of a successor on another view, kept by an edit mark until the render passed it.
  const exporter::ControlTable* takeOverTable(const Segment& next, double time, bool seeking);
  void markPosted(const exporter::ControlTable* table);
  // Drops the marks whose tables the render thread has passed: it took the switch that carries the
  // table (a whole turn after the post) and has rendered a second beyond the switch.
  void dropDueEditMarks();
  // Brings the live effects to the view now playing.
  void applyViewEffects();

  struct EditMark {
    double position = 0.0;
    bool posted = false;
    // The render thread's turn count when the switch that carries the table was posted.
    std::uint64_t postedAtTurn = 0;
    std::unique_ptr<exporter::ControlTable> table;
    // What a spliced segment's predecessor kept alive (its plans and views), for as long as the table.
    std::vector<std::shared_ptr<const void>> kept;
  };

  Engine::Impl& engine_;
  const EngineOptions& options_;
  PlayOptions playOptions_;
  std::shared_ptr<const model::Project> project_;
  std::uint64_t revision_ = 0;
  core::TimerResolution timerResolution_;
  render::LiveFeedOptions feedOptions_;
  CommandCacheSink sink_;
  StemCoverage coverage_;

  // The view held for the play (the newest), and the one kept until a splice moved onto a newer.
  std::deque<EditMark> editMarks_;
  std::shared_ptr<const View> view_;
  std::shared_ptr<const View> effectsView_;
  std::shared_ptr<const View> keptOldView_;
  bool newViewWaiting_ = false;
  std::vector<std::uint8_t> slotsUsed_;
  std::unique_ptr<Segment> current_;
  std::optional<PendingSwitch> pending_;
  std::list<std::unique_ptr<Segment>> replaced_;
  std::unique_ptr<exporter::SynthSession> sessionHolder_;
  // The play's session's effects host, which lives until the play is retired; may be null.
  effects::FxrackHost* host_ = nullptr;
  double synthStart_ = 0.0;

  bool waitingForStart_ = true;
  std::int64_t waitBegan_ = 0;
  double startHorizon_ = 0.0;
  bool firstBeatPosted_ = false;
  bool horizonAfterFirstBeat_ = false;
  // How much further off than the segment build asks a splice beat lies when the splice starts
  // stretchers read near it (see splice); half a second until a splice's stretchers were timed.
  double stretcherLead_ = 0.5;
  std::uint64_t lastRecordsChange_ = 0;
  bool editSeen_ = false;
  std::int32_t lastSkipLane_ = -1;
  std::uint64_t lastStemSolosVersion_ = 0;
  double lastViewRebuild_ = 0.0;
  std::optional<double> coverageBlock_;
  double lastHorizon_ = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t coveredIndex_ = 0;
  // The beat first found ready while waiting for coverage, and the step it was found in.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> readySince_;
  std::uint64_t steps_ = 0;
  bool endPosted_ = false;
  double endTime_ = kInfinity;
  std::vector<std::int32_t> laneStatus_;
  std::uint64_t sequenceSeen_ = 0;
  LoopRange loop_;
  std::optional<PreviewSkip> previewSkip_;
  // A late take-over's request to prime the effects of the lanes that start sounding.
  struct RePrimeRequest {
    double time = 0.0;
    std::int32_t slot = -1;
  };
  std::optional<RePrimeRequest> rePrime_;
  LiveSettingsSnapshot settings_;
};

}  // namespace tessaro::audio_engine::engine
