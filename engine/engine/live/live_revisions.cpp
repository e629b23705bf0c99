// Records revisions in a running play: the edit check, the view of a new revision, its splice into
// the play at the first beat that can still take it, and the edit marks that keep the control tables
// of a switch alive until the render thread has passed them.
#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "engine/engine/live/live_play.h"
#include "engine/engine/render/render_command.h"
#include "engine/export/synth/synth_config.h"
#include "engine/stems/service/controller/stems_controller.h"

namespace tessaro::audio_engine::engine {
namespace {

// Once the play runs, edits are looked at this often.
constexpr double kEditPeriodSeconds = 0.25;
// A splice replans the playing feed, whose lanes that changed start stretchers anew: the splice
// beat lies further off by twice the time the last splice's new stretchers took to put their first
// audio, within these bounds (half a second before any was timed), so that their first audio is
// there when the play reaches it rather than the play waiting for it.
constexpr double kShortestStretcherLead = 0.03;
constexpr double kLongestStretcherLead = 2.0;
// A splice waits for the stretchers the last one started to put their first audio, so that splices
// do not start stretchers faster than the machine starts them, though no longer than this.
constexpr double kStartsWaitSeconds = 5.0;

// The controls numbered at run time, from 1024 up, each number once.
std::size_t dynamicControlCount(const automation::ControlEvaluator& evaluator) {
  std::unordered_set<std::int32_t> numbers;
  for (const automation::ControlEntry& entry : evaluator.catalogue()) {
    if (entry.number >= automation::ControlCatalogue::kLowFirst) numbers.insert(entry.number);
  }
  return numbers.size();
}

double clockSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t clockIn(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         static_cast<std::int64_t>(std::max(0.0, seconds) * 1e9);
}

}  // namespace

void Engine::Impl::LivePlay::editCheck(double now, bool forSeek) {
  if (!waitingForStart_ && clockSeconds() - lastViewRebuild_ < kEditPeriodSeconds) return;
  // A view that could not be spliced yet would be built again by the next revision: while a splice
  // must wait, the revisions wait with it (and are read then, the newest only), unless a seek takes
  // the newest at once.
  if (!forSeek && spliceHeld(now)) return;
  const std::uint64_t change = engine_.recordsChangeCount();
  const std::int32_t skipLane = engine_.skipLane();
  // Plain names, not a structured binding: the job's lambda below captures them.
  const auto solosAndVersion = engine_.stemSolos();
  const std::shared_ptr<const StemSolos>& solos = solosAndVersion.first;
  const std::uint64_t solosVersion = solosAndVersion.second;
  if (change == lastRecordsChange_ && skipLane == lastSkipLane_ && solosVersion == lastStemSolosVersion_) return;
  lastRecordsChange_ = change;
  lastSkipLane_ = skipLane;
  lastStemSolosVersion_ = solosVersion;
  auto [project, revision] = engine_.projectAndRevision();
  if (!project) return;
  if (project == view_->project && skipLane == view_->skipLane && solosVersion == view_->stemSolosVersion) return;
  runJob(2, [&, project = project, revision = revision] {
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<const View> view = makeView(project, revision, skipLane, solosVersion, *solos, view_.get());
    postAddedControls(*view_->evaluator, *view->evaluator);
    engine_.rebuildControlMap(*view->evaluator);
    engine_.setLastViewBuildSeconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (!newViewWaiting_) keptOldView_ = current_->view;
    view_ = std::move(view);
    newViewWaiting_ = true;
  });
  lastViewRebuild_ = clockSeconds();
}

void Engine::Impl::LivePlay::postAddedControls(const automation::ControlEvaluator& previous,
                                               const automation::ControlEvaluator& next) {
  // Renumbered or removed controls wait for the switch's own table; controls that only came move
  // none of the old ones, so the channels learn them at once.
  if (!automation::remapDynamicControls(previous, next).empty()) return;
  if (dynamicControlCount(previous) == dynamicControlCount(next)) return;
  engine_.postRender(detail::ControlTableCommand{
      std::make_unique<exporter::ControlTable>(exporter::controlTable(next))});
}

void Engine::Impl::LivePlay::spliceStep(double now) {
  if (!newViewWaiting_) return;
  if (current_->view == view_) {
    newViewWaiting_ = false;
    keptOldView_.reset();
    return;
  }
  if (pending_ && pending_->segment && pending_->segment->view == view_) return;
  // A seek on its way takes the new view at once. A splice replans the playing feed, whose channels
  // keep a few backups each: replanned again while audio that an earlier replan moved to a channel's
  // oldest backup still plays, the feed would drop that audio and the play would wait for it in vain.
  // The newest view waits until the play has passed it.
  if (spliceHeld(now)) return;
  newViewWaiting_ = false;
  runJob(2, [&] {
    const auto started = std::chrono::steady_clock::now();
    const auto stored = [&] {
      engine_.setLastSpliceSeconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    };
    try {
      splice(now);
    } catch (...) {
      stored();
      if (current_->view != view_ && keptOldView_) {
        view_ = keptOldView_;
        engine_.rebuildControlMap(*view_->evaluator);
      }
      applyViewEffects();
      throw;
    }
    stored();
    applyViewEffects();
    if (waitingForStart_) {
      firstDeadlines();
      computeHorizon(now);
      engine_.setHold(current_->startBeat);
    }
  });
}

bool Engine::Impl::LivePlay::spliceHeld(double now) const {
  const bool seeking = pending_ && !pending_->loop && !pending_->splice;
  if (seeking || waitingForStart_ || !current_ || !current_->feed) return false;
  // The segments that splices replaced sound from the feed's channels and their backups: what the
  // feed tells of its oldest backups covers their notes.
  if (now - current_->feedOffset < current_->feed->backupsFullUntil()) return true;
  const std::optional<double> starting = current_->feed->stretchersStartingFor();
  return starting && *starting < kStartsWaitSeconds;
}

void Engine::Impl::LivePlay::splice(double now) {
  if (pending_ && !pending_->loop && !pending_->splice) {
    const PendingSwitch& seeking = *pending_;
    seek(seeking.target, seeking.usedAlignment, now, seeking.askedAt, 0, seeking.keepToAligned);
    return;
  }
  cancelPending();
  pending_ = PendingSwitch{};
  pending_->splice = true;
  pending_->askedAt = clockIn(0.0);
  std::unique_ptr<Segment> spliced;
  double switchTime = 0.0;
  if (const std::optional<double> started = current_->feed->stretcherStartSeconds()) {
    stretcherLead_ = std::clamp(2 * *started, kShortestStretcherLead, kLongestStretcherLead);
  }
  // A splice that starts no stretcher read near its beat takes the first beat the segment build
  // leaves time for; one that does lies a stretcher lead further off.
  bool buildLeadAlone = !waitingForStart_;
  for (;;) {
    const std::vector<schedule::BeatPlan>& beats = current_->plan->beats;
    const double buildLead = std::max(2 * engine_.lastSegmentBuildSeconds(), 0.03) + 0.03;
    const double lead = buildLead + (buildLeadAlone ? 0.0 : stretcherLead_);
    const std::uint64_t index = waitingForStart_ ? 0 : nextBeatAfter(now + lead);
    if (index >= current_->beatLimit || index >= beats.size()) break;
    const std::optional<schedule::GridBeat> found =
        schedule::nextBeatOnGrid(beats, index, beats[index].beat, 1.0, view_->timeline.beatMap);
    if (!found) break;
    pending_->switchIndex = found->index;
    pending_->timeKnown = true;
    pending_->switchTime = found->renderTime;
    computeHorizon(now);
    if (found->renderTime + 1e-6 >= now + kBlockSeconds) {
      switchTime = found->renderTime;
      const double refuseStartsWithin =
          buildLeadAlone ? std::max(0.0, now + buildLead + stretcherLead_ - found->renderTime) : 0.0;
      bool refused = false;
      spliced = spliceSegment(static_cast<std::uint32_t>(beats[found->index].beat), found->renderTime,
                              found->offset, refuseStartsWithin, refused);
      if (!refused) break;
      buildLeadAlone = false;
    }
    now = engine_.playPosition();
  }
  if (!spliced) {
    pending_.reset();
    computeHorizon(now);
    engine_.addPlayNote("records revision " + std::to_string(view_->revision) +
                        " was not spliced into the play: no beat left to take it");
    return;
  }
  spliced->feed->setPlayhead(0, clockIn(switchTime - now), spliced->lastFedBeat());
  pending_->segment = std::move(spliced);
  takeOver(switchTime, false, false);
  if (!editMarks_.empty() && !replaced_.empty()) editMarks_.back().kept = std::move(replaced_.back()->keptAlive);
  engine_.countSplice();
  if (!replacedStillPosting()) postBeats(*current_, now);
  loopCheck(now);
  keptOldView_.reset();
}

std::unique_ptr<Engine::Impl::Segment> Engine::Impl::LivePlay::spliceSegment(std::uint32_t beat, double startTime,
                                                                             double offset, double refuseStartsWithin,
                                                                             bool& refused) {
  const auto started = std::chrono::steady_clock::now();
  Segment& current = *current_;
  auto segment = std::make_unique<Segment>();
  segment->view = view_;
  segment->startBeat = beat;
  segment->slot = current.slot;
  segment->plan = planLive(*view_, beat, startTime, offset, current.slot, false);
  if (segment->plan->beats.empty()) return nullptr;
  segment->startTime = startTime;
  segment->timeOffset = offset;
  segment->extendedStartTime = startTime;
  segment->extendedTimeOffset = offset;
  segment->controls = std::make_unique<schedule::ControlUpdates>(*segment->plan, view_->timeline, view_->evaluator);
  segment->basePlan = segment->plan;
  segment->beatLimit = segment->plan->beats.size();
  try {
    const render::ReplanResult replanned =
        current.feed->replan(view_->project, segment->basePlan, view_->controls, sink_, false, refuseStartsWithin);
    if (replanned.refused) {
      refused = true;
      return nullptr;
    }
    // A conversation made anew, whether or not one went before it on the lane, starts its stretcher.
    engine_.countSpliceReplan(replanned.retired, replanned.replaced + replanned.started);
  } catch (const std::invalid_argument& error) {
    engine_.addPlayNote(error.what());
    return nullptr;
  }
  if (StemsController* stems = engine_.stemsController()) {
    stems->retain(*segment->plan);
    planStems(*segment, static_cast<std::int32_t>(beat), 60);
  }
  segment->feed = std::move(current.feed);
  // The feed holds the plans it still reads itself; what the replaced segment kept stays with it
  // until the render has passed the splice (see splice), so that a chain of splices keeps no more
  // than the plans and views still heard.
  segment->keptAlive = {segment->basePlan, view_};
  segment->fedUnits = current.fedUnits;
  segment->silentInputs = current.silentInputs;
  engine_.setLastSegmentBuildSeconds(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return segment;
}

const exporter::ControlTable* Engine::Impl::LivePlay::takeOverTable(const Segment& next, double time, bool seeking) {
  auto table = std::make_unique<exporter::ControlTable>(exporter::controlTable(*next.view->evaluator));
  if (!seeking) table->renumbered = automation::remapDynamicControls(*current_->view->evaluator, *next.view->evaluator);
  const exporter::ControlTable* held = table.get();
  editMarks_.push_back(EditMark{time, false, 0, std::move(table), {}});
  return held;
}

void Engine::Impl::LivePlay::markPosted(const exporter::ControlTable* table) {
  if (table == nullptr) return;
  const std::uint64_t turn = engine_.renderSequence();
  for (EditMark& mark : editMarks_) {
    if (mark.table.get() == table) {
      mark.posted = true;
      mark.postedAtTurn = turn;
    }
  }
}

void Engine::Impl::LivePlay::dropDueEditMarks() {
  // The turn under way when the switch was posted may have taken its commands already; the next one
  // takes the switch, whose entry points at the table until the render passes it. The position is
  // read after the turn count, so that it is one that turn (or a later one) rendered to.
  const std::uint64_t turn = engine_.renderSequence();
  const double renderedTo = engine_.playPosition();
  while (!editMarks_.empty() && editMarks_.front().posted && turn >= editMarks_.front().postedAtTurn + 2 &&
         editMarks_.front().position + 1 < renderedTo) {
    editMarks_.pop_front();
  }
}

}  // namespace tessaro::audio_engine::engine

namespace tessaro::audio_engine::engine {

void Engine::Impl::LivePlay::applyViewEffects() {
  if (!current_ || current_->view == effectsView_) return;
  engine_.effectChanges(effectsView_->project, current_->view->project);
  effectsView_ = current_->view;
}

}  // namespace tessaro::audio_engine::engine
