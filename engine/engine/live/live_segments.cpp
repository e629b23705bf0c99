// The segments of a live play: views and plans, the making of a segment with its feed, the slots of
// stretched channels, beat posting, the end of a replaced segment and the premix of every feed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/core/memory/memory_report.h"
#include "engine/core/trace/json_members.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/engine/live/live_play.h"
#include "engine/engine/render/render_command.h"
#include "engine/model/controls/control_registry.h"
#include "engine/schedule/schedule_builder.h"
#include "engine/stems/service/controller/stems_controller.h"

namespace tessaro::audio_engine::engine {
namespace {

// Builds the segments a live play consists of and carries each from its first posted beat to the
// release of its slot. makeView settles a project into a view, planLive turns a view and a start
// beat into a plan, and makeSegment puts a feed on that plan, with allocate choosing the slot.
// Play steps then collect the feeds in premixAll and hand due beats to the render in postBeats. A
// replaced segment waits in replaced_ with its switch record until its last beat is posted;
// endSegment then fixes how long it sounds, and closeSegment frees the slot.
constexpr std::int32_t kSlotChannels = 4096;
// Each slot owns a range of 4096 channels and its stretched channels start this far into it: slot
// 2 begins at 8192, where its scratch channels are based, and stretches from 8208.
constexpr std::int32_t kStretchedChannels = 16;
// Beats within this distance of the play position are already with the render, so a later change
// has to cut or repost them.
constexpr double kPostAheadSeconds = 1.5;
constexpr std::int32_t kStemPlanBeats = 60;
// The metronome: its channel, the notes of a bar's first beat and of the others, and how a click ends.
constexpr std::int32_t kMetronomeChannel = 32;
constexpr std::int32_t kBarClick = 72;
constexpr std::int32_t kBeatClick = 69;
constexpr double kClickSustain = 0.2;
constexpr double kClickRelease = 0.1;
// A conversation whose next request is past its deadline.
constexpr std::int32_t kLateConversation = 3;

using Clock = std::chrono::steady_clock;

// Steady clock, so that deadlines and waits don't move when the system time is changed.
std::int64_t clockNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A live plan with the memory account of its bytes, kept as long as anything shares the plan.
struct PlanHolder {
  schedule::ExportSchedule plan;
  core::memory::Account account;
};

std::uint64_t producedUnits(const render::LiveFeedStats& stats) {
  return stats.sourceBlocks + stats.stretchedBlocks + stats.scratchBlocks;
}

}  // namespace

// The previous view hands on its control numbers and its stretcher choice; it is null for the
// first view of a play. Each view gets a plan cache of its own, which the plans made from it
// share.
std::shared_ptr<const Engine::Impl::View> Engine::Impl::LivePlay::makeView(
    std::shared_ptr<const model::Project> project, std::uint64_t revision, std::int32_t skipLane,
    std::uint64_t stemSolosVersion, const StemSolos& stemSolos, const View* previous) {
  auto view = std::make_shared<View>();
  // Taken before anything is built, because the account further down charges the view with the
  // heap growth since this mark.
  view->heapMark = core::memory::heapMark();
  view->project = std::move(project);
  view->timeline = timeline::runtime::settleMixTimeline(view->project, std::nullopt);
  automation::EvaluatorOptions evaluation;
  evaluation.blockSeconds = kBlockSeconds;
  evaluation.sampleRate = kSampleRate;
  evaluation.effectParameters = options_.evaluatorFlag;
  if (previous != nullptr) evaluation.dynamicNumbers = previous->controlNumbers;
  evaluation.soloLane = skipLane;
  evaluation.clipStemModes.insert(stemSolos.begin(), stemSolos.end());
  view->evaluator =
      automation::makeControlEvaluator(*view->project, view->timeline, model::controlRegistry(), evaluation);
  view->controls = std::make_shared<schedule::EvaluatorControlSource>(view->evaluator);
  view->controlNumbers =
      view->evaluator->dynamicControlNumbers(previous != nullptr ? previous->controlNumbers.get() : nullptr);
  view->feedOptions = feedOptions_;
  view->revision = revision;
  // The first view of a play takes the play's stretcher choice; later ones keep it.
  view->elastique = previous != nullptr ? previous->elastique : playOptions_.elastique;
  view->skipLane = skipLane;
  view->stemSolosVersion = stemSolosVersion;
  view->planCache = std::make_shared<schedule::PlanCache>();
  view->clips = sourceClips(view->timeline.mixTimeline());
  view->account = core::memory::Account(core::memory::Category::records, core::memory::Kind::heap,
                                        static_cast<std::uint64_t>(core::memory::heapGrowthSince(view->heapMark)),
                                        core::memory::ownerId("records:timeline"));
  engine_.timelineHistory().push(revision, view->clips);
  return view;
}

// An explicit time offset wins over the start time, which is turned into an offset only when none
// is given. The slot decides the channels, so a plan fits only the slot it was made for; a
// negative slot counts as slot 0.
std::shared_ptr<schedule::ExportSchedule> Engine::Impl::LivePlay::planLive(const View& view, std::uint32_t startBeat,
                                                                           std::optional<double> startTime,
                                                                           std::optional<double> timeOffset,
                                                                           std::int32_t slot, bool shortPlan) {
  schedule::PlanOptions options;
  options.sampleRate = kSampleRate;
  options.blockSize = kBlockFrames;
  options.firstBeat = static_cast<std::int32_t>(startBeat);
  if (shortPlan) {
    const std::uint32_t beats = std::max<std::uint32_t>(1, options_.live.seekPlanBeats);
    // The last beat is included: a start at beat 100 with 8 beats ends at 107. At least one beat
    // is planned even when the option is 0.
    options.lastBeat = static_cast<std::int32_t>(startBeat + beats - 1);
  }
  // The start time is the first beat's play time, which the offset already places.
  if (timeOffset) {
    options.timeOffset = *timeOffset;
  } else if (startTime) {
    options.timeOffset = *startTime - view.timeline.beatMap.secondsAt(startBeat);
  }
  options.leadInReads = view.elastique;
  // A segment that starts inside a clip (a seek) starts its stretchers a beat before the first beat
  // they serve, not at the clip's start, so that it is ready without stretching what it skips.
  options.startMidway = true;
  const std::int32_t base = std::max(slot, 0) * kSlotChannels;
  options.firstStretchChannel = base + kStretchedChannels;
  options.scratchChannelBase = base;
  options.directLane = view.skipLane;
  options.planCache = view.planCache;
  auto holder = std::make_shared<PlanHolder>();
  holder->plan = schedule::buildExportSchedule(*view.project, view.timeline, *view.controls, options);
  holder->account = core::memory::Account(core::memory::Category::plans, core::memory::Kind::heap,
                                          static_cast<std::uint64_t>(holder->plan.estimatedBytes()),
                                          core::memory::ownerId("plan:live"));
  // The returned pointer points at the plan but owns the whole holder, so the memory account lasts
  // exactly as long as the last user of the plan.
  return std::shared_ptr<schedule::ExportSchedule>(holder, &holder->plan);
}

// Makes a segment for a given slot without marking that slot as used, which is left to allocate.
// The plan may come back with no beats; callers must test for that.
std::unique_ptr<Engine::Impl::Segment> Engine::Impl::LivePlay::makeSegment(std::shared_ptr<const View> view,
                                                                           std::uint32_t startBeat,
                                                                           std::optional<double> startTime,
                                                                           double timeOffset, std::int32_t slot,
                                                                           bool shortPlan) {
  const Clock::time_point started = Clock::now();
  struct BuildTime {
    Engine::Impl& engine;
    Clock::time_point started;
    // Runs on every way out, also when the build throws. controlPoll uses the time to judge how
    // far ahead a jump must be.
    ~BuildTime() { engine.setLastSegmentBuildSeconds(secondsSince(started)); }
  } buildTime{engine_, started};
  auto segment = std::make_unique<Segment>();
  segment->view = view;
  segment->startBeat = startBeat;
  segment->slot = slot;
  segment->plan = planLive(*view, startBeat, startTime, timeOffset, slot, shortPlan);
  const std::uint64_t shortBeats = std::max<std::uint32_t>(1, options_.live.seekPlanBeats);
  // A short plan that came back full was probably stopped by its limit, one with fewer beats
  // reached the end of the mix. With a limit of 64, 64 beats ask for an extension and 40 do not.
  segment->needsExtension = shortPlan && segment->plan->beats.size() == shortBeats;
  segment->startTime = startTime;
  segment->timeOffset = timeOffset;
  segment->extendedStartTime = startTime;
  segment->extendedTimeOffset = timeOffset;
  segment->controls = std::make_unique<schedule::ControlUpdates>(*segment->plan, view->timeline, view->evaluator);
  // The feed works on basePlan while beats are posted from plan. Both are the same here;
  // replanFrom later exchanges plan alone and bridges the two with feedOffset.
  segment->basePlan = segment->plan;
  segment->keptAlive = {segment->basePlan, view};
  render::LiveFeedOptions feedOptions = view->feedOptions;
  if (options_.live.planReleaseObserver) feedOptions.onPlanRelease = options_.live.planReleaseObserver;
  if (options_.live.restartObserver) {
    feedOptions.onRestart = [observer = options_.live.restartObserver, startBeat](std::uint64_t conversation,
                                                                                 std::uint64_t feed) {
      observer(startBeat, conversation, feed);
    };
  }
  segment->feed = std::make_unique<render::LiveFeed>(view->project, segment->basePlan, view->controls,
                                                     engine_.audioCache(), std::move(feedOptions));
  segment->beatLimit = segment->plan->beats.size();
  if (StemsController* stems = engine_.stemsController()) {
    stems->retain(*segment->plan);
    // Covers the first 60 beats, after which postBeats adds one per beat. From beat 100 this plans
    // 100 to 159, and posting beat 101 adds 160.
    planStems(*segment, static_cast<std::int32_t>(startBeat), kStemPlanBeats);
  }
  return segment;
}

// Takes the lowest free slot or, when none is free, that of a retiring segment. It throws if no
// replaced segment can be given up.
std::unique_ptr<Engine::Impl::Segment> Engine::Impl::LivePlay::allocate(std::shared_ptr<const View> view,
                                                                        std::uint32_t startBeat,
                                                                        std::optional<double> startTime,
                                                                        double timeOffset, bool shortPlan) {
  std::int32_t slot = -1;
  for (std::size_t index = 0; index < slotsUsed_.size(); ++index) {
    if (slotsUsed_[index] == 0) {
      slot = static_cast<std::int32_t>(index);
      break;
    }
  }
  Segment* evicted = nullptr;
  if (slot < 0) {
    evicted = pickRetiring(false);
    if (evicted == nullptr) throw std::runtime_error("more live segments than stretched channel sets");
    slot = evicted->slot;
  }
  std::unique_ptr<Segment> segment = makeSegment(std::move(view), startBeat, startTime, timeOffset, slot, shortPlan);
  if (segment->plan->beats.empty()) {
    // An empty segment must not hold a slot: with -1, closing it frees nothing. Nothing has been
    // cut yet either, so a segment picked for eviction plays on.
    segment->slot = -1;
    return segment;
  }
  // The cut waits until the new segment is built, so a build that throws costs no sound. It must
  // also come before the slot is marked used, because closing the old segment marks it free.
  if (evicted != nullptr) cutSlot(*evicted, 0.0);
  slotsUsed_[static_cast<std::size_t>(slot)] = 1;
  const auto freeSlots = std::count(slotsUsed_.begin(), slotsUsed_.end(), std::uint8_t{0});
  if (freeSlots < 3) {
    // Fading one out now keeps slots in reserve, so that later switches need not cut a segment
    // dead.
    if (Segment* retiring = pickRetiring(true)) cutSlot(*retiring, 0.05);
  }
  return segment;
}

// Chooses the replaced segment that would end soonest. One that still has beats to post, has not
// reached its switch or gave its feed away is passed over. With soon set, a segment must also last
// longer than the fade, or cutting it would gain nothing.
Engine::Impl::Segment* Engine::Impl::LivePlay::pickRetiring(bool soon) {
  const double now = engine_.playPosition();
  Segment* chosen = nullptr;
  for (const std::unique_ptr<Segment>& segment : replaced_) {
    if (!segment->feed || segment->switchRecord || segment->replacedAt > now) continue;
    if (soon && !(segment->endsAt > now + 0.05 + kBlockSeconds)) continue;
    if (chosen == nullptr || segment->endsAt < chosen->endsAt) chosen = segment.get();
  }
  return chosen;
}

// With a fade the segment only gets an earlier end and premixAll closes it once that has passed.
// Without one it is closed and destroyed here, so the caller's reference is dead afterwards.
void Engine::Impl::LivePlay::cutSlot(Segment& segment, double fade) {
  const double now = engine_.playPosition();
  if (fade > 0 && segment.endsAt <= now + fade + kBlockSeconds) return;
  if (core::trace::recording()) {
    std::string args;
    core::appendJsonInteger(args, "slot", segment.slot);
    core::appendJsonNumber(args, "fade", fade);
    core::trace::instant("slot cut", std::move(args));
  }
  engine_.postRender(detail::SlotCut{segment.slot, now, fade});
  engine_.countSlotCut(fade > 0);
  if (fade > 0) {
    segment.endsAt = now + fade + kBlockSeconds;
    return;
  }
  closeSegment(segment);
  replaced_.remove_if([&](const std::unique_ptr<Segment>& held) { return held.get() == &segment; });
}

void Engine::Impl::LivePlay::closeSegment(Segment& segment) {
  // A segment a splice took the feed from shares its slot with its successor.
  if (!segment.feed) return;
  // The feed is finished before its slot is freed, so that the next user of the slot does not
  // share channels with a feed still at work.
  segment.feed->finish(sink_);
  freeSlot(segment.slot);
  segment.slot = -1;
}

void Engine::Impl::LivePlay::freeSlot(std::int32_t slot) {
  // Slot -1, the mark of a segment without a slot, is ignored.
  if (slot >= 0 && static_cast<std::size_t>(slot) < slotsUsed_.size()) slotsUsed_[static_cast<std::size_t>(slot)] = 0;
}

// Posts the beats that fall within the look-ahead and stops at beatLimit, which a coming switch
// lowers. Works for the current segment and for a replaced one that still has beats to post before
// its switch.
void Engine::Impl::LivePlay::postBeats(Segment& segment, double now) {
  schedule::ExportSchedule& plan = *segment.plan;
  const std::uint64_t lastFed = segment.lastFedBeat();
  const bool isCurrent = &segment == current_.get();
  while (segment.nextBeat < segment.beatLimit) {
    const schedule::BeatPlan& beat = plan.beats[segment.nextBeat];
    // The opening beat of a play goes out however far ahead it lies.
    const bool firstOfPlay = isCurrent && segment.nextBeat == 0 && !firstBeatPosted_;
    if (beat.renderTime > now + kPostAheadSeconds && !firstOfPlay) break;
    const std::uint64_t index = segment.nextBeat++;
    double cut = -kInfinity;
    // An entry exists for a beat that cancelPending took back after its notes had been cut. It is
    // posted again from the cut time on, and the entry is used up.
    if (auto found = segment.beatCuts.find(index); found != segment.beatCuts.end()) {
      cut = found->second;
      segment.beatCuts.erase(found);
    }
    const double ahead = std::max(0.0, beat.renderTime - now);
    // The feed gets the beat's due time on the steady clock: 0.25 s ahead becomes now plus
    // 250,000,000 ns, and a beat already past counts as due now.
    if (segment.feed) segment.feed->setPlayhead(index, clockNow() + static_cast<std::int64_t>(ahead * 1e9), lastFed);
    engine_.postBeat(plan, *segment.controls, index, host_, segment.soundsFrom, segment.slot, cut);
    if (settings_.metronome.enabled) postClick(segment, index, std::max(cut, segment.soundsFrom));
    // A beat posted again after a cut has sent its time before, so it is left out here.
    if (!(cut > -kInfinity)) engine_.postRender(detail::BeatTime{beat.timeOffset, beat.renderTime});
    if (isCurrent && settings_.previewMode.enabled && !previewSkip_ && !waitingForStart_ && !pending_) {
      previewSkip_ = previewSkipAt(plan, index);
    }
    // One beat of stems is planned 59 beats ahead of every posted beat.
    if (index > 0) planStems(segment, beat.beat + kStemPlanBeats - 1, 1);
    firstBeatPosted_ = true;
  }
  // The end of the segment may only follow its last beat, as endSegment measures the notes of the
  // beats posted so far.
  if (segment.switchRecord && segment.nextBeat >= segment.beatLimit) endSegment(segment);
  if (rePrime_ && isCurrent && segment.nextBeat > 0) {
    engine_.postRender(detail::RePrime{rePrime_->time, rePrime_->slot});
    rePrime_.reset();
  }
}

// Drops a click that would sound before the earliest time given, which keeps a beat posted again
// from clicking in the part already played.
void Engine::Impl::LivePlay::postClick(const Segment& segment, std::uint64_t index, double earliest) {
  const schedule::BeatPlan& beat = segment.plan->beats[index];
  const double time = beat.renderTime + engine_.outputLatency();
  if (earliest > time) return;
  // A beat counts as its track's own beat where a clip of the mix plays one, else as the mix's.
  double counted = beat.beat;
  for (const schedule::LaneEntry& entry : beat.laneEntries) {
    if (!entry.fromEffect && entry.play.sourceBeat >= 0) counted = entry.play.sourceBeat;
  }
  const double bar = settings_.metronome.beatsPerBar;
  detail::Note click;
  click.time = time;
  click.note.channel = kMetronomeChannel;
  // Adding 1024 bars keeps the dividend positive for beats somewhat below zero. In a bar of 4,
  // beat 8 gives fmod(4104, 4) = 0 and the bar click, beat 9 gives 1 and the beat click.
  click.note.noteNumber = std::fmod(bar * 1024 + counted, bar) < 0.5 ? kBarClick : kBeatClick;
  click.note.gain = 1.0;
  click.releaseTime = beat.renderTime + kClickSustain;
  click.releaseLength = kClickRelease;
  click.slot = -1;
  engine_.postRender(std::move(click));
}

void Engine::Impl::LivePlay::endSegment(Segment& segment) {
  const SwitchRecord record = *segment.switchRecord;
  // Without a record the segment no longer counts as posting, which lets the next replaced segment
  // have its turn.
  segment.switchRecord.reset();
  // The switch cuts the notes that start from the successor's first note on; a block rendered before
  // the successor's own notes arrive would miss them. The render holds where it is until the step
  // that posts them ends with a new horizon.
  engine_.postRender(detail::Horizon{engine_.playPosition()});
  // NaN equals no number, so the next horizon differs from this one and is not taken for already
  // posted.
  lastHorizon_ = std::numeric_limits<double>::quiet_NaN();
  engine_.postRender(detail::SegmentEnd{record});
  markPosted(record.controlTable);
  const schedule::ExportSchedule& plan = *segment.plan;
  double end = record.switchTime;
  // The notes from the successor's earliest start on are cut; the others sound out.
  const double cutFrom = std::min(record.switchTime - 1e-6, record.successorEarliestStart);
  for (std::uint64_t index = 0; index < segment.nextBeat && index < plan.beats.size(); ++index) {
    const schedule::BeatPlan& beat = plan.beats[index];
    for (std::uint64_t note = beat.firstNote; note < beat.firstNote + beat.noteCount && note < plan.notes.size();
         ++note) {
      const schedule::ScheduledNote& item = plan.notes[note];
      if (item.start < cutFrom) end = std::max(end, item.releaseAt + item.releaseLength);
    }
  }
  const bool short_ = record.cutShort != 0 || record.late != 0;
  // A cut or late switch lets old notes ring for at most half a second. With a switch at 20.0 and
  // a last release ending at 22.4, the segment ends at 22.5, or at 20.6 when short. The extra 0.1
  // s keeps the slot a little beyond the last note.
  segment.endsAt = (short_ ? std::min(record.switchTime + 0.5, end) : end) + 0.1;
}

bool Engine::Impl::LivePlay::replacedStillPosting() const {
  return std::any_of(replaced_.begin(), replaced_.end(),
                     [](const std::unique_ptr<Segment>& segment) { return segment->switchRecord.has_value(); });
}

// Collects the current, the pending and the replaced feeds, in that order, and retires what has
// finished sounding. Each feed is asked in its own time: with a feedOffset of 0.38, play time
// 40.00 is 39.62 to the feed.
void Engine::Impl::LivePlay::premixAll(double now) {
  if (current_ && current_->feed) {
    if (std::optional<std::string> failure = current_->feed->collectQuiet(sink_, now - current_->feedOffset)) {
      if (!current_->premixFailureNoted) {
        current_->premixFailureNoted = true;
        engine_.addPlayNote("a premix failed; the play goes on with what its feed put: " + *failure);
      }
    }
  }
  if (pending_ && pending_->segment && pending_->segment->feed) {
    Segment& segment = *pending_->segment;
    if (std::optional<std::string> failure = segment.feed->collectQuiet(sink_, now - segment.feedOffset)) {
      const bool loopKind = pending_->loop;
      // Thrown inside the job so that a failed premix is handled like a failure in seek (job 0) or
      // in the building of a loop's segment (job 1).
      runJob(loopKind ? 1 : 0, [&] { throw std::runtime_error("a premix failed: " + *failure); });
    }
  }
  bool posting = false;
  for (auto it = replaced_.begin(); it != replaced_.end();) {
    Segment& segment = **it;
    if (segment.feed) {
      if (std::optional<std::string> failure = segment.feed->collectQuiet(sink_, now - segment.feedOffset)) {
        if (!segment.premixFailureNoted) {
          segment.premixFailureNoted = true;
          engine_.addPlayNote("a premix of a replaced segment failed; it sounds out with what its feed put: " +
                              *failure);
        }
      }
    }
    // Only the first replaced segment still posting toward its switch posts; later ones wait.
    if (segment.switchRecord && !posting) {
      // Stays set even if postBeats ends this segment, so the next one waits for the following
      // step and switches reach the render in their order.
      posting = true;
      postBeats(segment, now);
    }
    if (segment.endsAt <= now) {
      closeSegment(segment);
      it = replaced_.erase(it);
      // erase already returned the following element; stepping on would skip it.
      continue;
    }
    ++it;
  }
  if (std::count(slotsUsed_.begin(), slotsUsed_.end(), std::uint8_t{0}) < 3) {
    if (Segment* retiring = pickRetiring(true)) cutSlot(*retiring, 0.05);
  }
}

void Engine::Impl::LivePlay::accountFedWork() {
  const auto account = [&](Segment& segment) {
    if (!segment.feed) return;
    const render::LiveFeedStats stats = segment.feed->stats();
    const std::uint64_t units = producedUnits(stats);
    // Feed counts are running totals, so only the growth is added: 120 after 100 adds 20. Should a
    // total be lower than the one remembered, min makes the difference 0 instead of letting the
    // unsigned value wrap.
    engine_.addFedWork(units - std::min(units, segment.fedUnits));
    segment.fedUnits = units;
    engine_.addSilentStretchInputs(stats.silentInputs - std::min(stats.silentInputs, segment.silentInputs));
    segment.silentInputs = stats.silentInputs;
  };
  if (current_) account(*current_);
  if (pending_ && pending_->segment) account(*pending_->segment);
  for (const std::unique_ptr<Segment>& segment : replaced_) account(*segment);
}

// Reports a lane only when its status differs from the one last seen. takeOver sets the remembered
// statuses to 0, so after a switch each lane with another status is reported afresh.
void Engine::Impl::LivePlay::laneStatuses() {
  if (!current_ || !current_->feed) return;
  const std::vector<std::int32_t> statuses = current_->feed->laneStatuses();
  std::uint64_t covered = 0;
  for (std::size_t lane = 0; lane < statuses.size(); ++lane) {
    const std::int32_t status = statuses[lane];
    if (status == 3 || status == 4) ++covered;
    if (lane >= laneStatus_.size()) laneStatus_.resize(lane + 1, 0);
    if (laneStatus_[lane] == status) continue;
    laneStatus_[lane] = status;
    if (options_.events != nullptr) {
      // Statuses outside 1 to 5 reach the listener as 0.
      options_.events->sourceStateChanged(static_cast<std::int32_t>(lane), status >= 1 && status <= 5 ? status : 0);
    }
  }
  engine_.setCoveredStatuses(covered);
  const std::vector<render::ConversationState> conversations = current_->feed->conversationStates();
  engine_.setLateStretches(static_cast<std::uint64_t>(
      std::count_if(conversations.begin(), conversations.end(),
                    [](const render::ConversationState& state) { return state.status == kLateConversation; })));
}

}  // namespace tessaro::audio_engine::engine
