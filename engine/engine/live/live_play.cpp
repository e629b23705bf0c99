// The live play's set-up, its step and the wait between steps, the render horizon, the start gate
// and the end of the play.
#include "engine/engine/live/live_play.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

#include "engine/cache/live/audio_cache.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/engine/event_sink.h"
#include "engine/engine/play/stop_texts.h"
#include "engine/engine/render/render_command.h"
#include "engine/export/synth/synth_session.h"
#include "engine/stems/service/controller/stems_controller.h"
#include "engine/synth/engine.h"

namespace tessaro::audio_engine::engine {
namespace {

std::int64_t clockNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Each pass does one step and then waits; an interruption is looked at after the wait. finish and
// stopPlay run while the play object still exists, and its destructor then releases the feeds and
// lifts the hold. A failed set-up has already set the play state, so it returns without stopPlay.
void Engine::Impl::playDevice(const PlayOptions& options, std::shared_ptr<const model::Project> project,
                              std::uint64_t revision) {
  LivePlay play(*this, options, std::move(project), revision);
  if (!play.setUp()) return;
  try {
    for (;;) {
      if (!play.step()) {
        play.finish();
        return;
      }
      play.wait();
      if (interrupted()) {
        stopPlay();
        return;
      }
    }
  } catch (...) {
    stopPlay();
    throw;
  }
}

Engine::Impl::LivePlay::LivePlay(Engine::Impl& engine, const PlayOptions& options,
                                 std::shared_ptr<const model::Project> project, std::uint64_t revision)
    : engine_(engine),
      options_(engine.options()),
      playOptions_(options),
      project_(std::move(project)),
      revision_(revision),
      sink_([&engine](RenderCommand command) { engine.postRender(std::move(command)); }),
      coverage_(engine.stemsController(), engine.audioCache(), options.hqStems,
                [&engine](const std::string& text) { engine.addPlayNote(text); }) {
  // The cap keeps a huge unsigned setting from turning negative in the cast.
  feedOptions_.keepBehindBeats = static_cast<std::int64_t>(
      std::min<std::uint64_t>(options_.feedSetting, std::numeric_limits<std::int64_t>::max()));
  feedOptions_.fastStems = !options.hqStems;
  feedOptions_.waitForCoverage = options_.live.waitForCoverage;
  feedOptions_.onPremix = options_.live.feedCallback;
  feedOptions_.stretchers = render::makeLiveStretchers(feedOptions_.poolOptions);
  feedOptions_.keepStretchersBeforeChanges = true;
  // A setting of 1 gives two slots and one of 20 gives eight, all starting at 0.
  slotsUsed_.assign(std::clamp<std::uint32_t>(options_.live.liveChannelSets, 2, 8), 0);
}

Engine::Impl::LivePlay::~LivePlay() {
  // Feeds go before the plans and views they read; the newest segments first.
  pending_.reset();
  current_.reset();
  replaced_.clear();
  engine_.setHold(std::nullopt);
  coverage_.finish();
  engine_.clearCoverageState();
}

// Builds the view and the first segment, then the synth session, and only then starts the render.
// Returns false when the plan has no beats; in that case no session is made and no render command
// is posted here.
bool Engine::Impl::LivePlay::setUp() {
  core::trace::Scope scope("play setup");
  engine_.audioCache()->holdBackground(1'000'000'000);
  if (StemsController* stems = engine_.stemsController()) {
    stems->forgetFailures();
    engine_.audioCache()->clearSilentStemSegments();
  }
  const std::int32_t skipLane = engine_.skipLane();
  const auto [solos, solosVersion] = engine_.stemSolos();
  loop_ = engine_.currentLoop();
  settings_ = engine_.liveSettingsSnapshot();
  view_ = makeView(project_, revision_, skipLane, solosVersion, *solos, nullptr);
  effectsView_ = view_;
  lastRecordsChange_ = engine_.recordsChangeCount();
  lastSkipLane_ = skipLane;
  lastStemSolosVersion_ = solosVersion;
  engine_.rebuildControlMap(*view_->evaluator);
  for (const std::string& line : view_->evaluator->diagnostics()) engine_.addPlayNote(line);

  std::uint32_t startBeat = static_cast<std::uint32_t>(std::max(playOptions_.startBeat, 0));
  // With a loop from 8 to 16, a start at 16 moves to 8 while 15 stays. A start before the loop is
  // kept.
  if (loopOn() && static_cast<std::int64_t>(startBeat) >= loop_.endBeat) {
    startBeat = static_cast<std::uint32_t>(std::max(0, loop_.startBeat));
  }
  const timeline::runtime::BeatMap& beatMap = view_->timeline.beatMap;
  const double startSeconds = beatMap.secondsAt(startBeat);
  // Finds the offset that puts the start beat on a whole number of blocks, with at least the
  // length of the beat before it plus 2.5 blocks ahead of it. If that beat lasts 0.5 s and a block
  // lasted 0.01 s, 52.5 would round up to 53 blocks. The 1e-6 keeps floating-point noise from
  // adding a block when the quotient is already whole.
  const double n = std::ceil((startSeconds + 2.5 * kBlockSeconds - beatMap.secondsAt(startBeat - 1.0)) /
                                 kBlockSeconds -
                             1e-6);
  current_ = allocate(view_, startBeat, std::nullopt, n * kBlockSeconds - startSeconds, false);
  for (const std::string& line : current_->plan->diagnostics) engine_.addPlayNote(line);
  const std::vector<schedule::BeatPlan>& beats = current_->plan->beats;
  // Has to come before the code below, which reads beats[0] unconditionally.
  if (beats.empty()) {
    engine_.addPlayNote("beat " + std::to_string(startBeat) + " is past the mix: the play ended at once");
    engine_.setPlayState(kPlayEnded);
    return false;
  }

  firstDeadlines();
  const schedule::ExportSchedule& plan = *current_->plan;

  std::unique_ptr<exporter::SynthSession> session =
      engine_.makeSession(view_->project, *view_->evaluator, playOptions_);
  // The host and the synth's start time are read here because the session is moved into the start
  // command below.
  host_ = session->effectsHost();
  current_->id = engine_.nextSegmentId();
  synthStart_ = session->controller().engine()->time;
  HeardRecord heard;
  heard.landed = static_cast<double>(clockNow() - engine_.playRequestedAt()) / 1e9;
  heard.build = engine_.lastSegmentBuildSeconds();
  heard.ahead = std::max(0.0, kBlockSeconds + beats[0].renderTime - synthStart_);
  engine_.awaitPlayHeard(current_->id, engine_.playRequestedAt(), heard);

  engine_.setPlayPosition(synthStart_);
  detail::StartRender start;
  start.session = std::move(session);
  // A pointer into view_, not a copy, so the view has to stay alive as long as the render uses the
  // beat map.
  start.beatMap = &view_->timeline.beatMap;
  start.kind = playOptions_.mode;
  start.anchorId = current_->id;
  start.planOffset = plan.timeOffset;
  start.start = kBlockSeconds + beats[0].renderTime;
  start.segmentKey = view_->revision;
  // The horizon starts at the synth's own time, which gives the render nothing to advance into
  // until the first beat has been posted. lastHorizon_ gets the same value, so computeHorizon does
  // not post it again.
  start.horizon = synthStart_;
  engine_.postRender(std::move(start));
  lastHorizon_ = synthStart_;

  engine_.setLivePlayActive(true);
  engine_.countPlay();
  engine_.setAcceptOverrides(true);
  // The hold on the start beat lasts until startGate lets the play begin, or until the play object
  // is destroyed.
  engine_.setHold(startBeat);
  engine_.setTiming(TimingRecord{{static_cast<double>(current_->id), static_cast<double>(startBeat),
                                  static_cast<double>(beats.size()), beats[0].renderTime, synthStart_},
                                 true});
  engine_.setPlayState(kPlayPlaying);
  waitingForStart_ = true;
  waitBegan_ = clockNow();
  return true;
}

void Engine::Impl::LivePlay::noteStreamWait(const Segment& segment, std::int64_t askedAt) {
  if (segment.plan->beats.empty()) return;
  coverage_.noteStreamWait(streamedSourceName(*segment.plan, segment.feed->laneStatuses()),
                           segment.plan->beats[0].beat, askedAt, clockNow());
}

// The result holds raw pointers to the segment's plan and feed, so it must not outlive the
// segment; callers build it anew when they need it. A segment without a feed counts as covering
// every beat.
CoverageSegment Engine::Impl::LivePlay::coverageOf(Segment& segment) {
  CoverageSegment view;
  view.plan = segment.plan.get();
  view.beatLimit = segment.beats();
  if (segment.feed) {
    view.missing = segment.feed->missingInputs();
    render::LiveFeed* feed = segment.feed.get();
    view.covered = [feed](std::uint64_t index) { return feed->readyThrough(index); };
  } else {
    view.covered = [](std::uint64_t) { return true; };
  }
  return view;
}

// Reports the missing stems of both segments, then moves the coverage mark. The mark is read back
// after updateMark because horizonFor caps the render at it, and step computes the horizon right
// after this call.
void Engine::Impl::LivePlay::coverageStep(double now) {
  const CoverageSegment current = coverageOf(*current_);
  std::optional<CoverageSegment> pending;
  if (pending_ && pending_->segment) pending = coverageOf(*pending_->segment);
  coverage_.missingStems(current, pending ? &*pending : nullptr, clockNow());
  const StemCoverage::Block block = coverage_.updateMark(current, now, waitingForStart_);
  coverageBlock_ = coverage_.mark();
  // A pending loop segment still has its missing stems reported above, but it is left out of the
  // blocking decision.
  const bool seekOrSplice = pending_ && !pending_->loop && pending;
  const bool waitsForStems =
      coverage_.updateBlocking(current, seekOrSplice ? &*pending : nullptr, waitingForStart_, block.blocked);
  engine_.setCoverageState(block, waitsForStems);
}

void Engine::Impl::LivePlay::planStems(const Segment& segment, std::int32_t firstBeat, std::int32_t beats) {
  StemsController* stems = engine_.stemsController();
  if (stems == nullptr) return;
  stems->plan(*segment.plan, *segment.view->controls, firstBeat, beats, !feedOptions_.fastStems, false);
}

// Gives the feed two due times, for the first beat and for the last beat that renders less than 1
// s after it, and derives how far the render may go before the start gate opens.
void Engine::Impl::LivePlay::firstDeadlines() {
  const std::vector<schedule::BeatPlan>& beats = current_->plan->beats;
  if (beats.empty()) return;
  const std::int64_t firstDue = clockNow() + 250'000'000;
  // With beats rendering 0.4 s apart, the offsets 0.4 and 0.8 pass and 1.2 does not, so lastEarly
  // is 2. That beat is then due 0.25 s + 0.8 s = 1.05 s from now.
  std::uint64_t lastEarly = 0;
  while (lastEarly + 1 < beats.size() && beats[lastEarly + 1].renderTime < beats[0].renderTime + 1.0) ++lastEarly;
  const std::uint64_t lastFed = current_->lastFedBeat();
  current_->feed->setPlayhead(0, firstDue, lastFed);
  current_->feed->setPlayhead(
      lastEarly, firstDue + static_cast<std::int64_t>((beats[lastEarly].renderTime - beats[0].renderTime) * 1e9),
      lastFed);
  // Ends up three blocks before the earliest note of the early beats. If they have no notes it
  // stays infinite, and the gate sets no limit on the render.
  startHorizon_ = kInfinity;
  const schedule::ExportSchedule& plan = *current_->plan;
  for (std::uint64_t index = 0; index <= lastEarly; ++index) {
    for (std::uint64_t note = beats[index].firstNote; note < beats[index].firstNote + beats[index].noteCount; ++note) {
      startHorizon_ = std::min(startHorizon_, plan.notes[note].start);
    }
  }
  startHorizon_ -= 3 * kBlockSeconds;
}

// One round of the play: control changes and edits first, then feeding, posting of beats, the
// switch to a pending segment, coverage and the horizon. Returns false once the end has been
// passed.
bool Engine::Impl::LivePlay::step() {
  core::trace::Scope scope("play step");
  ++steps_;
  if (options_.live.stepHook) options_.live.stepHook();
  // Read before any work, so that render progress made during the step is noticed by wait, which
  // then returns at once.
  sequenceSeen_ = engine_.renderSequence();
  double now = engine_.playPosition();
  controlPoll(now);
  dropDueEditMarks();
  engine_.dropOverrides(false);
  editCheck(now);
  spliceStep(now);
  premixAll(now);
  engine_.drainReturnRings();
  laneStatuses();
  accountFedWork();
  // The current segment posts nothing while a replaced one still has beats to post. The same rule
  // holds after a switch below.
  if (!replacedStillPosting()) postBeats(*current_, now);
  // Until now the horizon was pinned to the synth's start; this frees the render in the same step
  // instead of leaving it to the end.
  if (firstBeatPosted_ && !horizonAfterFirstBeat_) {
    horizonAfterFirstBeat_ = true;
    computeHorizon(now);
  }
  previewSkip(now);
  startGate(now);
  // pendingStep may make another segment current. The position is then read again and the new
  // segment's beats are posted at once, not a step later.
  const Segment* before = current_.get();
  pendingStep(now);
  if (current_.get() != before) {
    now = engine_.playPosition();
    if (!replacedStillPosting()) postBeats(*current_, now);
    previewSkip(now);
    runJob(1, [&] { loopCheck(now); });
  }
  coverageStep(now);
  computeHorizon(now);
  // A loop that has no segment yet does not stand in the way of extending the current plan; any
  // other pending switch does.
  const bool loopWithoutSegment = pending_ && pending_->loop && !pending_->segment;
  if ((!pending_ || loopWithoutSegment) && !waitingForStart_ && current_->needsExtension &&
      !current_->feed->hasLentConversations()) {
    extendSeekPlan(*current_);
  }
  return !endCheck(now);
}

// In the blocked cases the render may be held at its horizon, so its sequence may not move; the
// step is polled every 2 ms instead. Otherwise the wait is for render progress, and is skipped if
// there has been some since the step began.
void Engine::Impl::LivePlay::wait() {
  const bool switchPending = pending_ && !pending_->loop;
  const bool blocked = waitingForStart_ || switchPending || coverageBlock_.has_value() ||
                       options_.live.waitForCoverage || engine_.renderWaitsForAudio();
  if (blocked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return;
  }
  if (engine_.renderSequence() == sequenceSeen_) engine_.awaitRenderSequence(sequenceSeen_);
}

void Engine::Impl::LivePlay::finish() {
  for (const std::string& line : current_->feed->diagnostics()) engine_.addPlayNote(line);
  engine_.endPlay();
}

// Runs a build that may fail without ending the play: a std::exception drops the pending segment
// and becomes a play note and an event. Anything else thrown goes through to playDevice, which
// stops the play and throws it on. Kind 2 is not reported to the job observer.
void Engine::Impl::LivePlay::runJob(std::int32_t kind, const std::function<void()>& job) {
  if (kind != 2 && options_.live.jobObserver) options_.live.jobObserver(kind);
  try {
    job();
  } catch (const std::exception& error) {
    if (pending_) cancelPending();
    // The dropped segment's switch time may have capped the horizon, so it is computed again
    // without it.
    computeHorizon(engine_.playPosition());
    const std::string text = error.what();
    engine_.addPlayNote(std::string("a ") + playStepKindName(kind) +
                        " could not be built; the play goes on without it: " + text);
    if (options_.events != nullptr) options_.events->playStepFailed(kind, text);
  }
}

// Opens once the feed has beat 0 ready. A stream wait is only noted and never times out here. For
// other missing input the timeout counts from waitBegan_, but not while the beat's stems are still
// being separated; once it expires, the play starts without that input and the feed's diagnostics
// become notes.
void Engine::Impl::LivePlay::startGate(double) {
  if (!waitingForStart_) return;
  bool start = current_->feed->readyThrough(0);
  if (!start && current_->feed->status(0) == kStreamWaitStatus) {
    noteStreamWait(*current_, waitBegan_);
  } else if (!start) {
    const CoverageSegment segment = coverageOf(*current_);
    if (!coverage_.beingSeparated(segment, 0) &&
        coverage_.timedOut(segment, waitBegan_, current_->plan->beats[0].beat, clockNow())) {
      start = true;
      for (const std::string& line : current_->feed->diagnostics()) engine_.addPlayNote(line);
    }
  }
  if (!start) return;
  waitingForStart_ = false;
  // With a switch pending, the hold is left as it is.
  if (!pending_) engine_.setHold(std::nullopt);
}

// Picks a base limit from the stage of the play, then lowers it for a known switch time, the
// coverage mark and, when the options ask for it, beats that are not covered yet. Each cap is a
// min, so their order does not matter.
double Engine::Impl::LivePlay::horizonFor(double now) {
  const std::vector<schedule::BeatPlan>& beats = current_->plan->beats;
  double horizon;
  if (!firstBeatPosted_) {
    horizon = synthStart_;
  } else if (waitingForStart_) {
    horizon = startHorizon_;
  } else if (current_->nextBeat > 0) {
    horizon = kInfinity;
  } else {
    horizon = beats.empty() ? kInfinity : beats[0].renderTime;
  }
  if (pending_ && pending_->timeKnown) horizon = std::min(horizon, pending_->switchTime);
  if (coverageBlock_) horizon = std::min(horizon, *coverageBlock_);
  if (options_.live.waitForCoverage && firstBeatPosted_) {
    // A beat the feed reports ready is held by the audio cache; its audio reaches the render on a
    // later collection, so the beat counts as covered only when still ready two steps later.
    while (coveredIndex_ < current_->nextBeat) {
      if (!current_->feed->readyThrough(coveredIndex_)) {
        readySince_.reset();
        break;
      }
      // The count starts at the step where the beat is first seen ready: seen in step 10, it is
      // covered in step 12. A beat that stops being ready starts over, and the next beat begins
      // its own count only after this one is covered.
      if (!readySince_ || readySince_->first != coveredIndex_) {
        readySince_ = std::make_pair(coveredIndex_, steps_);
        break;
      }
      if (steps_ < readySince_->second + 2) break;
      ++coveredIndex_;
      readySince_.reset();
    }
    if (coveredIndex_ < current_->nextBeat) {
      // The index is below nextBeat, so it is in range; the render stops one block short of the
      // first posted beat that is not covered.
      horizon = std::min(horizon, beats[coveredIndex_].renderTime - kBlockSeconds);
    } else if (current_->nextBeat < current_->beatLimit) {
      // All posted beats are covered but more are to come: with the next one at 10 s, the render
      // may go to 8.5 s plus one block.
      horizon = std::min(horizon, beats[current_->nextBeat].renderTime - 1.5 + kBlockSeconds);
    }
    // As long as the switch time is unknown, the render may not go past the current position.
    if (pending_ && !pending_->timeKnown) horizon = std::min(horizon, now);
  }
  return horizon;
}

void Engine::Impl::LivePlay::computeHorizon(double now) {
  const double horizon = horizonFor(now);
  // Exact comparison is enough, as only a changed value needs posting. Infinity equals itself, so
  // an unlimited horizon is not posted at every step.
  if (horizon == lastHorizon_) return;
  lastHorizon_ = horizon;
  engine_.postRender(detail::Horizon{horizon});
}

// The end can come only when no switch is pending and all beats have been posted. The end time is
// worked out and sent to the render once; later steps just compare it with the position.
bool Engine::Impl::LivePlay::endCheck(double now) {
  if (pending_ || replacedStillPosting()) return false;
  Segment& segment = *current_;
  if (segment.needsExtension || segment.nextBeat < segment.beats()) return false;
  if (!endPosted_) {
    const schedule::ExportSchedule& plan = *segment.plan;
    const double latency = engine_.outputLatency();
    // The plan is cut before its last beat, so the end follows from the posted notes, each counted
    // for at most 0.5 s. A note from 10 s whose release ends at 13 s counts to 10.5 s; the latency
    // is added and the sum rounded up to a whole block.
    if (segment.planLimit < plan.beats.size()) {
      double latest = now;
      for (std::uint64_t index = 0; index < segment.nextBeat; ++index) {
        const schedule::BeatPlan& beat = plan.beats[index];
        for (std::uint64_t note = beat.firstNote; note < beat.firstNote + beat.noteCount; ++note) {
          const schedule::ScheduledNote& item = plan.notes[note];
          const double length = item.releaseAt + item.releaseLength - item.start;
          latest = std::max(latest, item.start + std::min(0.5, length));
        }
      }
      endTime_ = std::ceil((latest + latency) / kBlockSeconds) * kBlockSeconds;
    } else {
      const double offset = 2.5 * kBlockSeconds - view_->timeline.beatMap.secondsAt(-1.0) - plan.timeOffset;
      endTime_ = plan.renderEnd(latency, offset);
    }
    engine_.postRender(detail::RenderEnd{endTime_});
    endPosted_ = true;
  }
  // True only when now is strictly past endTime_: at exactly the end time the play still goes on.
  return !(std::nextafter(endTime_, kInfinity) > now);
}

}  // namespace tessaro::audio_engine::engine
