// Seeks, loop jumps and the take-over of a pending segment by the live play, and the extension of
// a seek's short plan.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "engine/cache/live/audio_cache.h"
#include "engine/engine/live/live_play.h"
#include "engine/engine/render/render_command.h"

namespace tessaro::audio_engine::engine {
namespace {

// Moves a live play from its current segment to another one, for a seek, a preview skip or a
// loop's jump. controlPoll picks up requests, and seek or loopCheck then records a pending switch;
// a seek builds its segment at once, a loop through buildPending shortly before the jump.
// pendingStep watches the new feed and calls takeOver at the planned time, or lateTakeOver when
// that time is unknown or was missed. One switch at a time is held in pending_, and cancelPending
// undoes what it did to the current segment.
constexpr std::int64_t kCoverageTimeoutNs = StemCoverage::kGiveUpNanoseconds;
// A loop's segment is built this long before its jump.
constexpr double kLoopBuildAheadSeconds = 10.0;

std::int64_t clockNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A time already past gives the present, not a moment before it.
std::int64_t clockIn(double seconds) { return clockNow() + static_cast<std::int64_t>(std::max(0.0, seconds) * 1e9); }

}  // namespace

// A loop is applied before a seek taken in the same step, so the seek is built with the new range.
// The seek stays stored, not lost, while the play waits for its start.
void Engine::Impl::LivePlay::controlPoll(double now) {
  // A seek waits until the play has started.
  const std::optional<SeekRequest> seekTaken =
      waitingForStart_ ? std::optional<SeekRequest>() : engine_.takeSeekRequest();
  const std::optional<LoopRange> loopTaken = engine_.takeLoopRequest();
  const auto doSeek = [&](const SeekRequest& request) {
    editCheck(now, true);
    const std::optional<double> alignment =
        request.options.align ? std::optional<double>(request.options.alignment) : std::nullopt;
    runJob(0, [&] { seek(request.beat, alignment, now, request.askedAt, 0, true); });
    // The seek may have left nothing pending, for example with a target past the end of the mix,
    // so this is tested again.
    if (pending_ && pending_->segment && pending_->segment->view == view_) applyViewEffects();
  };
  if (loopTaken) {
    loop_ = *loopTaken;
    engine_.setCurrentLoop(loop_);
    if (pending_ && pending_->loop) cancelPending();
    if (seekTaken) {
      doSeek(*seekTaken);
    } else if (loopOn() && !pending_) {
      // Leaves room for a build twice as long as the last one: 0.05 s gives a lead of 0.13 s, and
      // a very quick build still gives 0.06 s.
      const double lead = std::max(2 * engine_.lastSegmentBuildSeconds(), 0.03) + 0.03;
      const std::uint64_t next = nextBeatAfter(now + lead);
      const std::vector<schedule::BeatPlan>& beats = current_->plan->beats;
      // Only a play that is still ahead of the loop jumps to its start at once. Inside the loop it
      // plays on, and loopCheck makes the jump at the end.
      if (next < beats.size() && beats[next].beat < loop_.startBeat) {
        runJob(0, [&] { seek(loop_.startBeat, 1.0, now, clockNow(), 0, false); });
      }
    }
  } else if (seekTaken) {
    doSeek(*seekTaken);
  }
  if (!pending_) runJob(1, [&] { loopCheck(now); });
  const LiveSettingsSnapshot settings = engine_.liveSettingsSnapshot();
  if (settings.metronomeChanges != settings_.metronomeChanges ||
      settings.previewModeChanges != settings_.previewModeChanges) {
    const bool switchedOff = settings_.metronome.enabled && !settings.metronome.enabled;
    const bool switchedOn = !settings_.metronome.enabled && settings.metronome.enabled;
    // Stored before the clicks are posted, because postClick reads the bar length from settings_.
    settings_ = settings;
    if (switchedOff) engine_.postRender(detail::MetronomeOff{});
    if (switchedOn) {
      const auto clicks = [&](const Segment& segment) {
        // These beats were posted without a click and will not come by postBeats again. Without
        // this pass the metronome would stay silent until the look-ahead runs out.
        for (std::uint64_t index = 0; index < segment.nextBeat; ++index) {
          if (segment.plan->beats[index].renderTime < segment.replacedAt) {
            postClick(segment, index, now + 2 * kBlockSeconds);
          }
        }
      };
      clicks(*current_);
      for (const std::unique_ptr<Segment>& segment : replaced_) clicks(*segment);
    }
  }
}

void Engine::Impl::LivePlay::previewSkip(double now) {
  if (!previewSkip_) return;
  const PreviewSkip skip = *previewSkip_;
  // Cleared before the checks, so a skip that can't be made now is dropped and not tried later.
  previewSkip_.reset();
  if (!settings_.previewMode.enabled || pending_) return;
  const std::optional<double> alignment =
      settings_.previewMode.align ? std::optional<double>(settings_.previewMode.alignment) : std::nullopt;
  runJob(0, [&] { seek(skip.target, alignment, now, clockNow(), skip.index, false); });
}

// Gives the index of the first beat strictly later than the time, or the number of beats when
// there is none.
std::uint64_t Engine::Impl::LivePlay::nextBeatAfter(double time) const {
  const std::vector<schedule::BeatPlan>& beats = current_->plan->beats;
  std::uint64_t index = 0;
  while (index < beats.size() && !(beats[index].renderTime > time)) ++index;
  return index;
}

// Aligned, it looks for a beat of the current plan where the target fits the grid and switches
// there; without a usable alignment it aims at a moment just ahead and leaves the switch time
// unknown. keepToAligned also stops the current segment's posting before that beat.
void Engine::Impl::LivePlay::seek(double target, std::optional<double> alignment, double now, std::int64_t askedAt,
                                  std::uint64_t fromIndex, bool keepToAligned) {
  engine_.audioCache()->holdBackground(1'000'000'000);
  // The older switch must be undone first: this puts back the beat limit and the taken-back beats
  // on which the search below relies.
  cancelPending();
  pending_ = PendingSwitch{};
  PendingSwitch& pending = *pending_;
  pending.target = target;
  pending.alignment = alignment;
  pending.usedAlignment = alignment;
  pending.askedAt = askedAt;
  pending.keepToAligned = keepToAligned;
  Segment& current = *current_;
  const std::vector<schedule::BeatPlan>& beats = current.plan->beats;
  // The target's whole beat, not below 0: 17.8 starts at 17 and -2.5 at 0.
  const std::uint32_t targetBeat = static_cast<std::uint32_t>(std::max(0.0, std::floor(target)));
  std::unique_ptr<Segment> segment;
  if (alignment && *alignment > 0 && !beats.empty()) {
    std::uint64_t playing = 0;
    for (std::uint64_t index = 0; index < beats.size() && beats[index].renderTime <= now; ++index) playing = index;
    if (!options_.live.nextBeat && playing + 1 < beats.size() &&
        now >= (beats[playing].renderTime + beats[playing + 1].renderTime) / 2) {
      // Past the middle between two beats the next one counts as playing. With beats at 10.0 and
      // 10.5 that begins at 10.25.
      ++playing;
    }
    const std::uint64_t from = std::max(fromIndex, playing);
    const std::optional<schedule::GridBeat> found =
        schedule::nextBeatOnGrid(beats, from, targetBeat, *alignment, view_->timeline.beatMap);
    if (found && found->index < current.beatLimit) {
      const std::uint64_t aligned = found->index;
      if (keepToAligned) {
        // The last beat to keep is the one before the aligned beat: a search from 20 that finds 24
        // keeps up to 23 and sets the limit to 24. If the search starts on the aligned beat, that
        // beat itself is kept.
        const std::uint64_t last = aligned > from ? aligned - 1 : aligned;
        pending.limitIndex = last + 1;
        pending.limitSet = true;
        const schedule::BeatPlan& lastBeat = beats[last];
        double cut = lastBeat.renderTime;
        if (lastBeat.noteCount > 0) cut = current.plan->notes[lastBeat.firstNote + lastBeat.noteCount - 1].start;
        // What lies in the past can't be cut any more, so the cut moves one block ahead.
        if (!(cut > now)) cut = now + kBlockSeconds;
        if (last + 1 < beats.size() && beats[last + 1].renderTime < cut) {
          cut = std::max(now + kBlockSeconds, beats[last + 1].renderTime);
        }
        // The extra millisecond puts the cut behind the start of the last kept note, not on it.
        pending.cutTime = cut + 0.001;
        // The limit can't go below beats already posted, and it must not undo a lower limit set
        // before.
        current.beatLimit = std::min(std::max(current.nextBeat, last + 1), current.beatLimit);
        engine_.postRender(detail::CutFrom{pending.cutTime});
      }
      pending.switchIndex = aligned;
      pending.switchTime = found->renderTime;
      pending.timeKnown = true;
      computeHorizon(now);
      // The aligned beat is too near to be met for certain. Its time is put aside and the switch
      // becomes one of unknown time; lateTakeOver returns to the saved time if the play has not
      // got there yet.
      if (!(pending.switchTime > now) || pending.switchTime + 1e-6 < now + kBlockSeconds) {
        pending.savedIndex = aligned;
        pending.savedTimeKnown = true;
        pending.savedTime = pending.switchTime;
        pending.timeKnown = false;
        pending.restore = true;
        computeHorizon(now);
      }
      segment = allocate(view_, targetBeat, found->renderTime, found->offset, true);
    }
  }
  if (!segment) {
    const double start = now + 0.03;
    // The offset maps mix time to play time. For a target at 60.0 s asked for at 12.0, the start
    // is 12.03 and the offset -47.97.
    segment = allocate(view_, targetBeat, start, start - view_->timeline.beatMap.secondsAt(targetBeat), true);
  }
  pending.buildSeconds = engine_.lastSegmentBuildSeconds();
  if (segment->plan->beats.empty()) {
    const std::uint64_t beatsKept = pending.limitSet ? pending.limitIndex : current.nextBeat;
    // Keeps cancelPending from taking back posted beats. The count is copied before, because the
    // pending switch is gone afterwards.
    pending.limitSet = false;
    cancelPending();
    if (keepToAligned) {
      current.planLimit = std::min(beatsKept, current.planLimit);
      current.beatLimit = current.beats();
    }
    return;
  }
  pending.segment = std::move(segment);
  Segment& next = *pending.segment;
  const bool timeKnown = pending.timeKnown;
  const double switchTime = pending.switchTime;
  // Work can only be taken over between feeds of the same view; with another view the new feed
  // starts from nothing.
  if (next.view == current.view) adoptCurrentFeed(next, timeKnown ? switchTime : kInfinity, true);
  next.feed->setPlayhead(0, clockIn(timeKnown ? switchTime - now : 0.0), next.lastFedBeat());
  engine_.setHold(target);
}

// Lets the new feed take over work from the current one. The current plans and view are handed
// along through keptAlive, since that work may outlast the current segment.
void Engine::Impl::LivePlay::adoptCurrentFeed(Segment& next, double switchTime, bool shortPlan) {
  Segment& current = *current_;
  if (options_.live.waitForCoverage) {
    // The current feed settles first, so that what the new feed takes over is complete.
    const std::int64_t until = clockNow() + kCoverageTimeoutNs;
    for (;;) {
      current.feed->collect(sink_, engine_.playPosition() - current.feedOffset);
      const std::vector<std::int32_t> statuses = current.feed->laneStatuses();
      const bool settled = std::all_of(statuses.begin(), statuses.end(), [](std::int32_t s) { return s <= 1; });
      // Both conditions are needed to end the wait early; the deadline ends it in any case, so a
      // feed that never settles can't block the play.
      if ((settled && !current.feed->busy()) || clockNow() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::uint64_t horizon = next.plan->beats.size();
  if (loopOn()) {
    // Beats past the loop's end will not be played, so they are left out: a segment from beat 16
    // in a loop that ends at 32 counts 16 beats.
    horizon = 0;
    while (horizon < next.plan->beats.size() && next.plan->beats[horizon].beat < loop_.endBeat) ++horizon;
  }
  // The feed's clock lags play time by feedOffset, and an unknown switch time stays infinite.
  const double onCurrentClock = std::isinf(switchTime) ? switchTime : switchTime - current.feedOffset;
  next.feed->adopt(*current.feed, current.keptAlive, onCurrentClock, sink_, horizon, shortPlan);
}

// Finds the coming jump and records it without a segment. If the play is already past the loop's
// end, the very next beat is taken as the end, so the jump comes as soon as the grid allows.
void Engine::Impl::LivePlay::loopCheck(double now) {
  if (pending_ || !loopOn()) return;
  const std::vector<schedule::BeatPlan>& beats = current_->plan->beats;
  std::uint64_t end = nextBeatAfter(now + 1e-6);
  while (end < beats.size() && beats[end].beat < loop_.endBeat) ++end;
  if (end >= beats.size()) {
    computeHorizon(now);
    return;
  }
  const std::optional<schedule::GridBeat> found =
      schedule::nextBeatOnGrid(beats, end, loop_.startBeat, 1.0, view_->timeline.beatMap);
  if (!found) return;
  pending_ = PendingSwitch{};
  pending_->loop = true;
  pending_->target = loop_.startBeat;
  pending_->askedAt = clockNow();
  pending_->switchIndex = found->index;
  pending_->timeKnown = true;
  pending_->switchTime = found->renderTime;
  computeHorizon(now);
  if (pending_->switchTime + 1e-6 >= now + kBlockSeconds) {
    // The current segment posts nothing from the jump beat on. cancelPending lifts this limit
    // again.
    current_->beatLimit = std::min(current_->beatLimit, pending_->switchIndex);
    return;
  }
  // Too close to jump in time: the loop waits for its next pass.
  pending_.reset();
  // The horizon above was computed with the jump pending and has to be computed again without it.
  computeHorizon(now);
}

// Runs the grid search again from the recorded index, because loopCheck kept the beat's index and
// time but not its offset. The plan is a full one, so no extension follows. Failures are thrown
// for the job around it.
void Engine::Impl::LivePlay::buildPending(double now) {
  PendingSwitch& pending = *pending_;
  const std::vector<schedule::BeatPlan>& beats = current_->plan->beats;
  const std::optional<schedule::GridBeat> found =
      schedule::nextBeatOnGrid(beats, pending.switchIndex, pending.target, 1.0, view_->timeline.beatMap);
  if (!found) throw std::runtime_error("the loop's jump beat is not in the plan");
  const auto targetBeat = static_cast<std::uint32_t>(std::max(0.0, std::floor(pending.target)));
  std::unique_ptr<Segment> segment = allocate(view_, targetBeat, found->renderTime, found->offset, false);
  if (segment->plan->beats.empty()) throw std::runtime_error("the loop's start is past the mix");
  pending.segment = std::move(segment);
  Segment& next = *pending.segment;
  if (next.view == current_->view) adoptCurrentFeed(next, pending.switchTime, false);
  next.feed->setPlayhead(0, clockIn(pending.switchTime - now), next.lastFedBeat());
}

void Engine::Impl::LivePlay::pendingStep(double now) {
  if (!pending_) return;
  PendingSwitch& pending = *pending_;
  // Due 0.03 s before the switch, or sooner if one more block would run past it.
  const bool due = pending.timeKnown &&
                   (now >= pending.switchTime - 0.03 || now + kBlockSeconds > pending.switchTime + 1e-6);
  if (pending.loop) {
    if (!pending.segment && pending.timeKnown && now >= pending.switchTime - kLoopBuildAheadSeconds) {
      runJob(1, [&] { buildPending(now); });
    }
    // pending_ is tested anew because the job above may have ended without a pending switch. A
    // loop jumps when due, whatever the state of its feed.
    if (pending_ && due && pending_->segment) takeOver(pending_->switchTime, false, false);
    return;
  }
  if (!pending.segment) return;
  const std::int32_t status = pending.segment->feed->status(0);
  if (!pending.readyNoted) {
    const std::int64_t at = clockNow();
    if (pending.timedStatus >= 1 && pending.timedStatus <= 6) {
      // The time since the last step goes to the status seen then, so each stage collects how long
      // it was waited in.
      pending.stageSeconds[pending.timedStatus - 1] += static_cast<double>(at - pending.timedSince) / 1e9;
    }
    pending.timedStatus = status;
    pending.timedSince = at;
  }
  if (pending.timeKnown) {
    if (status == 0) {
      if (!pending.readyNoted) {
        pending.readyNoted = true;
        pending.readyAt = clockNow();
        pending.readyAhead = pending.switchTime - now;
        // The hold set by the seek ends as soon as the feed is ready, though the switch itself
        // still waits for its time.
        engine_.setHold(std::nullopt);
      }
      if (due) takeOver(pending.switchTime, false, false);
    } else if (due && !options_.live.waitForCoverage) {
      pending.savedIndex = pending.switchIndex;
      pending.savedTimeKnown = true;
      pending.savedTime = pending.switchTime;
      pending.restore = true;
      // The time was missed. From the next step on the switch is handled as one without a time and
      // happens when the feed is ready or the wait is given up.
      pending.timeKnown = false;
      pending.segment->feed->setSwitchTime(kInfinity);
    }
    return;
  }
  if (status == 0) {
    lateTakeOver();
    return;
  }
  if (status == kStreamWaitStatus) {
    // Returns before the timeout below, so waiting for a stream does not by itself force a switch
    // in this step.
    noteStreamWait(*pending.segment, pending.askedAt);
    return;
  }
  if (coverage_.timedOut(coverageOf(*pending.segment), pending.askedAt, std::max(0.0, std::floor(pending.target)),
                         clockNow())) {
    lateTakeOver();
  }
}

// Switches at the play position as it is now. The fence is awaited first, since a position read
// while the render still runs would be out of date by the time it is used.
void Engine::Impl::LivePlay::lateTakeOver() {
  PendingSwitch& pending = *pending_;
  const std::uint64_t fence = engine_.nextGeneration();
  engine_.postRender(detail::Fence{fence});
  engine_.awaitRenderGeneration(fence);
  // The fence held the render at the play position: the horizon is posted again.
  lastHorizon_ = std::numeric_limits<double>::quiet_NaN();
  const double position = engine_.playPosition();
  // The render has not reached the aligned beat after all, so the switch goes back to it as if it
  // had never been late.
  if (pending.restore && position < pending.savedTime - 1e-6) {
    pending.switchIndex = pending.savedIndex;
    pending.timeKnown = pending.savedTimeKnown;
    pending.switchTime = pending.savedTime;
    takeOver(pending.savedTime, false, false);
    return;
  }
  Segment& next = *pending.segment;
  if (!pending.restore) {
    // The plan was made for a guessed start, so its first beat is moved to the real position.
    // After a missed aligned beat the plan stays where it is, so that the beats keep to the grid,
    // and soundsFrom makes the segment enter partway.
    replanFrom(next, position,
               position - next.view->timeline.beatMap.secondsAt(std::max(0.0, std::floor(pending.target))));
  }
  next.soundsFrom = position;
  takeOver(position, !(pending.restore && pending.savedTimeKnown), true);
  // The lanes that start sounding now get their effects primed once the new segment has posted a beat.
  if (options_.effects) rePrime_ = RePrimeRequest{position, current_->slot};
}

// Exchanges the plan whose beats are posted but leaves the feed on basePlan, so nothing it has
// prepared is lost.
void Engine::Impl::LivePlay::replanFrom(Segment& segment, double startTime, double offset) {
  const auto started = std::chrono::steady_clock::now();
  segment.plan = planLive(*segment.view, segment.startBeat, startTime, offset, segment.slot, segment.needsExtension);
  segment.startTime = startTime;
  segment.timeOffset = offset;
  segment.controls = std::make_unique<schedule::ControlUpdates>(*segment.plan, segment.view->timeline,
                                                                segment.view->evaluator);
  segment.beatLimit = std::min<std::uint64_t>(segment.beatLimit, segment.plan->beats.size());
  if (!segment.plan->beats.empty() && !segment.basePlan->beats.empty()) {
    // With first beats at 12.41 in the new plan and 12.03 in the feed's, the offset is 0.38. It is
    // taken off play times before they go to the feed.
    segment.feedOffset = segment.plan->beats[0].renderTime - segment.basePlan->beats[0].renderTime;
  }
  engine_.setLastSegmentBuildSeconds(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// Makes the pending segment the current one and leaves the old one in replaced_ with a switch
// record. The pending switch must hold a segment. cutShort and late both shorten how long the old
// notes may ring.
void Engine::Impl::LivePlay::takeOver(double time, bool cutShort, bool late) {
  PendingSwitch& pending = *pending_;
  std::unique_ptr<Segment> next = std::move(pending.segment);
  Segment& current = *current_;
  const bool seeking = !pending.loop && !pending.splice;
  if (!pending.splice) next->feed->setSwitchTime(time - current.feedOffset);
  const exporter::ControlTable* table = nullptr;
  // A table is needed only where the control view changes.
  if (next->view != current.view) table = takeOverTable(*next, time, seeking);
  double earliest = time;
  if (pending.limitSet || pending.splice) {
    double first = kInfinity;
    const schedule::ExportSchedule& plan = *next->plan;
    if (!plan.beats.empty()) {
      const schedule::BeatPlan& beat = plan.beats[0];
      for (std::uint64_t note = beat.firstNote; note < beat.firstNote + beat.noteCount; ++note) {
        first = std::min(first, plan.notes[note].start);
      }
    }
    // Notes of the next segment may start before the switch, so old notes must stop earlier. With
    // a switch at 20.0, a first note at 19.95 gives 19.949 and one at 20.0 gives 19.987.
    earliest = std::min(first, time - 0.012) - 0.001;
  }
  const bool limitSet = pending.limitSet;
  const std::uint64_t limitIndex = pending.limitIndex;
  const bool timeKnown = pending.timeKnown;
  const std::uint64_t switchIndex = pending.switchIndex;
  const bool loopJump = pending.loop;
  const std::int64_t askedAt = pending.askedAt;
  // Read now, like the copies above, because the reset on the next line destroys the pending
  // switch.
  const HeardRecord heard = seeking ? seekRecord(pending, time) : HeardRecord{};
  pending_.reset();
  if (seeking) engine_.postRender(detail::SeekReset{});
  next->id = loopJump ? current.id : engine_.nextSegmentId();
  if (seeking) engine_.awaitSeekHeard(next->id, askedAt, heard);
  if (limitSet) {
    // Beats already posted can't be withdrawn here, so the limit is never set below nextBeat.
    current.beatLimit = std::max(current.nextBeat, limitIndex);
  } else if (timeKnown) {
    current.beatLimit = std::max(current.nextBeat, switchIndex);
  } else {
    current.beatLimit = current.nextBeat;
  }
  SwitchRecord record;
  record.switchTime = time;
  record.cutShort = cutShort ? 1 : 0;
  record.seek = seeking ? 1 : 0;
  record.successorEarliestStart = earliest;
  record.successorAnchorId = next->id;
  record.successorPlanOffset = next->plan->beats.empty() ? next->plan->timeOffset : next->plan->beats[0].timeOffset;
  record.successorSegmentKey = next->view->revision;
  record.successorBeatMap = &next->view->timeline.beatMap;
  record.controlTable = table;
  record.late = late ? 1 : 0;
  current.switchRecord = record;
  current.replacedAt = time;
  // With nothing left to post the segment ends at once, unless an earlier one is still posting;
  // then premixAll ends them in turn.
  if (current.nextBeat >= current.beatLimit && !replacedStillPosting()) endSegment(current);
  replaced_.push_back(std::move(current_));
  current_ = std::move(next);
  laneStatus_.assign(current_->feed->laneStatuses().size(), 0);
  coveredIndex_ = 0;
  readySince_.reset();
  if (endPosted_) {
    // The old segment had already announced the end of the play; this withdraws it, as the new one
    // plays on.
    engine_.postRender(detail::RenderEnd{kInfinity});
    endPosted_ = false;
    endTime_ = kInfinity;
  }
  engine_.setHold(std::nullopt);
}

// Must be called while the pending switch still exists. Once the feed was noted ready, the times
// of that moment are used, otherwise those of the take-over.
HeardRecord Engine::Impl::LivePlay::seekRecord(const PendingSwitch& pending, double time) const {
  const std::int64_t now = clockNow();
  // The stage still being waited for counts up to the take-over.
  double stages[6];
  std::copy(std::begin(pending.stageSeconds), std::end(pending.stageSeconds), stages);
  if (!pending.readyNoted && pending.timedStatus >= 1 && pending.timedStatus <= 6) {
    stages[pending.timedStatus - 1] += static_cast<double>(now - pending.timedSince) / 1e9;
  }
  HeardRecord record;
  record.landed = static_cast<double>((pending.readyNoted ? pending.readyAt : now) - pending.askedAt) / 1e9;
  record.build = pending.buildSeconds;
  record.ahead = std::max(0.0, pending.readyNoted ? pending.readyAhead : time - engine_.playPosition());
  record.targetBeat = pending.target;
  for (std::int64_t stage = 1; stage <= 6; ++stage) {
    // Keeps the longest stage, and the earlier one on a tie: 0.02, 0.30 and 0.10 s give 0.30 s for
    // stage 2.
    if (stages[stage - 1] > record.waited) {
      record.waited = stages[stage - 1];
      record.waitedFor = stage;
    }
  }
  return record;
}

// Gives up the pending segment and lets the current one play on as if no switch had been asked
// for.
void Engine::Impl::LivePlay::cancelPending() {
  if (!pending_) return;
  if (pending_->segment) closeSegment(*pending_->segment);
  Segment& current = *current_;
  if (pending_->limitSet) {
    for (std::uint64_t index = pending_->limitIndex; index < current.nextBeat; ++index) {
      // These beats lost their notes from the cut on. With a limit of 24 and 27 to be posted next,
      // beats 24 to 26 are marked and nextBeat goes back to 24, so postBeats sends the missing
      // part again.
      current.beatCuts[index] = pending_->cutTime;
    }
    current.nextBeat = std::min(current.nextBeat, pending_->limitIndex);
  }
  pending_.reset();
  current.beatLimit = current.beats();
  engine_.setHold(std::nullopt);
}

bool Engine::Impl::LivePlay::extendSeekPlan(Segment& segment) {
  try {
    std::shared_ptr<schedule::ExportSchedule> full =
        planLive(*segment.view, segment.startBeat, segment.extendedStartTime, segment.extendedTimeOffset,
                 segment.slot, false);
    std::shared_ptr<schedule::ExportSchedule> fed = full;
    if (segment.feedOffset != 0.0) {
      fed = planLive(*segment.view, segment.startBeat, segment.startTime, segment.timeOffset, segment.slot, false);
    }
    // Runs before any field of the segment is changed, so if the feed refuses the plan the short
    // one stays in use.
    const render::ReplanResult result =
        segment.feed->replan(segment.view->project, fed, segment.view->controls, sink_, true);
    if (result.started > 0 || result.retired > 0) {
      engine_.addPlayNote("a seek's plan, extended past its horizon, restarted " + std::to_string(result.started) +
                          " stretcher(s) and retired " + std::to_string(result.retired));
    }
    const std::uint64_t shortCount = segment.plan->beats.size();
    // Added beside the older plans, which the feed may still be working from.
    segment.keptAlive.push_back(full);
    segment.keptAlive.push_back(fed);
    segment.plan = full;
    segment.basePlan = fed;
    segment.controls =
        std::make_unique<schedule::ControlUpdates>(*segment.plan, segment.view->timeline, segment.view->evaluator);
    // A limit at the end of the short plan was only its length and grows with it; a lower one
    // belongs to a coming switch and stays.
    if (segment.beatLimit == shortCount) segment.beatLimit = segment.plan->beats.size();
    segment.needsExtension = false;
    if (segment.nextBeat > 0) {
      const std::uint64_t last = segment.nextBeat - 1;
      // Beat indexes now refer to the new plan, so the feed is told again where the play stands.
      segment.feed->setPlayhead(last, clockIn(segment.plan->beats[last].renderTime - engine_.playPosition()),
                                segment.lastFedBeat());
    }
    return true;
  } catch (const std::invalid_argument& error) {
    engine_.addPlayNote(error.what());
    // Cleared on failure too, so the extension is not tried again at each step.
    segment.needsExtension = false;
    return false;
  }
}

}  // namespace tessaro::audio_engine::engine
