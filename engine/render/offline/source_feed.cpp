/*
 * Supplies an export's audio beat by beat. Planned beats are first entered, which records what
 * their notes use; each preparation then opens sources and renders scratches a little ahead,
 * submits stretch requests, waits for the replies, puts them through the sink and releases what
 * lies behind. The calling thread drives this while the pool's reply thread delivers into the same
 * conversations, so the state they share is guarded by lock. A beat must be entered before it is
 * prepared, and the cursors over beats and scratches only move forward.
 */
#include "engine/render/offline/source_feed.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "engine/core/threads/cpu_topology.h"
#include "engine/core/threads/thread_pool.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/render/scratch/scratch_planning.h"
#include "engine/render/offline/source_feed_impl.h"

namespace tessaro::audio_engine::render {

namespace {

std::int32_t stretchWorkers(std::int32_t requested) {
  if (requested > 0) return requested;
  const std::int32_t performance = core::allowedPerformanceProcessors();
  return performance > 0 ? performance : core::defaultWorkerCount();
}

}  // namespace

SourceFeed::Impl::Impl(const model::Project& project_, const schedule::ExportSchedule& schedule_,
                       const schedule::ControlSource& controls_, FeedOptions options_, FeedSurvey survey_)
    : project(project_), schedule(schedule_), controls(controls_), options(std::move(options_)),
      survey(std::move(survey_)) {
  const auto started = std::chrono::steady_clock::now();
  // Brings a survey that stopped at the last conversation or scratch heard to full length. The
  // added entries mean unheard: their first beat is the largest integer, so they sort last and
  // enterBeat() never starts them.
  survey.conversations.resize(schedule.conversations.size());
  survey.scratchLastUse.resize(schedule.scratches.size(), -1.0);

  // Scratches first: their stem reads are registered with the source inputs.
  std::vector<std::vector<SourceInputs::ScratchRead>> stemReads;
  for (std::uint64_t i = 0; i < schedule.scratches.size(); ++i) {
    buildScratch(i, stemReads);
    // A job that could not be planned keeps no source, and no note is heard from it.
    if (!scratches[i].job.sourceKey.empty()) scratches[i].lastUse = survey.scratchLastUse[i];
  }

  inputs = std::make_unique<SourceInputs>(project, schedule, options.stemCacheDirectory, options.threads,
                                          std::move(stemReads), options.cancellation, options.cancelled);
  // A source's unload hands over a few things (its readers, planes, stream and their chunks), so
  // the ring holds a good many unloads before the thread must wait for room.
  discards = std::make_shared<DiscardThread>(
      std::max<std::size_t>(DiscardThread::kDefaultSlots, 16 * schedule.clipSources.size()));
  cacheDiscards = DiscardThread::sharedSink(discards);
  inputs->setDiscards(discards->sink());
  inputs->setInPlaceReads(options.inPlaceReads);
  inputs->setStreamDecoding(options.streamDecode);
  refreshInputs();

  conversations.resize(schedule.conversations.size());
  for (auto* list : {&mustScratch, &targetScratch, &costTargets, &costStarting}) list->reserve(conversations.size());
  finishedScratch.reserve(conversations.size());
  for (auto* list : {&roundScratch, &submitRoundScratch, &stepScratch, &steppedScratch}) list->reserve(conversations.size());
  keyScratch.reserve(conversations.size());
  requestScratch.reserve(conversations.size());
  madeScratch.resize(conversations.size());
  for (std::uint64_t i = 0; i < schedule.conversations.size(); ++i) {
    buildConversation(i);
    const FeedSurvey::ConversationUse& use = survey.conversations[i];
    conversations[i].firstBeat = use.firstBeat;
    conversations[i].firstMixTime = use.firstMixTime;
    conversations[i].lastUse = use.lastUse;
  }
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    finishConversation(i);
    stretchTotalFrames += conversations[i].outputFramesBefore.back();
  }
  // Stable, so conversations that start on the same beat keep the order they had.
  std::stable_sort(conversationOrder.begin(), conversationOrder.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return conversations[a].firstBeat < conversations[b].firstBeat; });
  enterPlanned();

  stretch::PoolOptions poolOptions;
  poolOptions.abandonGraceMs = 1000;
  poolOptions.executorThreads = stretchWorkers(options.stretchThreads);
  poolOptions.onRequest = options.onStretchRequest;
  // Made last in the setup: the reply callback captures this and writes into the conversations,
  // which must have their final number and contents before a reply can arrive.
  pool = std::make_unique<stretch::ConversationPool>([this](stretch::Reply&& reply) { onReply(std::move(reply)); },
                                                     std::move(poolOptions));
  addLoadTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// Resumes after the last beat entered, so calling it with nothing newly planned does nothing.
// Starting no lower than beatBase skips beats the schedule no longer holds.
void SourceFeed::Impl::enterPlanned() {
  for (std::uint64_t beat = std::max(enteredBeats, schedule.beatBase); beat < schedule.plannedBeats(); ++beat) {
    enterBeat(beat);
  }
}

void SourceFeed::Impl::enterBeat(std::uint64_t beat) {
  enteredBeats = beat + 1;
  // Each conversation gets exactly one entry per beat, starting from the previous beat's value.
  // prepare() trims from the front on that assumption, with neededBase as the beat of the front
  // entry, so a skipped push would shift every later lookup.
  for (Conversation& c : conversations) {
    c.neededThroughBeat.push_back(c.neededThroughBeat.empty() ? 0 : c.neededThroughBeat.back());
  }
  const schedule::BeatPlan& plan = schedule.beat(beat);
  const std::uint64_t end = std::min(plan.firstNote + plan.noteCount, schedule.plannedNotes());
  for (std::uint64_t n = plan.firstNote; n < end; ++n) {
    const schedule::ScheduledNote& note = schedule.note(n);
    if (note.channel == 0) {
      enterPlainNote(beat, note);
      continue;
    }
    // A note that reads a channel other than its clip's conversation channel adds no use here;
    // scratches are taken from the schedule's own list further down.
    if (note.clipSource < schedule.clipSources.size()) {
      const schedule::ClipSource& clip = schedule.clipSources[note.clipSource];
      if (clip.conversation && *clip.conversation < conversations.size() && note.channel == clip.channel) {
        enterStretchedNote(*clip.conversation, beat, note);
      }
    }
  }
  // A stretcher uses its source from its first note on, after the notes of that beat.
  for (const Conversation& c : conversations) {
    if (c.firstBeat == beat) addUse(c.plan->audioKey, beat, c.lastUse);
  }
  settleReads(beat);
  for (Conversation& c : conversations) {
    if (c.firstBeat == beat) c.generation = currentGeneration(c.plan->audioKey);
  }
  for (std::uint64_t i = 0; i < scratches.size(); ++i) {
    if (schedule.scratches[i].beat == beat) scratches[i].generation = currentGeneration(scratches[i].job.sourceKey);
  }
}

// The work sits in the destructor so that the discard thread does it when it empties the slot. An
// exception leaving a destructor would end the process, hence the catch.
SourceFeed::Impl::AbandonedConversations::~AbandonedConversations() {
  try {
    pool.abandon(ids);
  } catch (...) {
    // The pool's own end removes what is left.
  }
}

SourceFeed::Impl::~Impl() {
  // The abandons handed over end first, then the pool: its reply thread writes into the
  // conversations.
  if (discards) discards->drain();
  pool.reset();
}

// A beat outside beatBase to lastBeat() takes the time of the nearer end, and an empty schedule
// gives 0, so callers may pass a beat past the end. renderTimeOf() follows the same rule.
double SourceFeed::Impl::mixTimeOf(std::uint64_t beat) const {
  if (beatCount() <= schedule.beatBase) return 0;
  return schedule.beat(std::clamp(beat, schedule.beatBase, lastBeat())).mixTime;
}

double SourceFeed::Impl::renderTimeOf(std::uint64_t beat) const {
  if (beatCount() <= schedule.beatBase) return 0;
  return schedule.beat(std::clamp(beat, schedule.beatBase, lastBeat())).renderTime;
}

void SourceFeed::Impl::addDiagnostic(std::string text) {
  std::lock_guard guard(lock);
  keepDiagnostic(std::move(text));
}

// For callers that already hold lock; addDiagnostic() takes it for the others. The set lets each
// text in once, while the vector keeps the order of first appearance.
void SourceFeed::Impl::keepDiagnostic(std::string text) {
  if (reported.insert(text).second) diagnostics.push_back(std::move(text));
}

void SourceFeed::Impl::addLoadTime(double seconds) {
  (prepared ? stats.loadSecondsDuring : stats.loadSecondsBefore) += seconds;
}

// The token is asked first, so the callback runs only while the token is not cancelled.
bool SourceFeed::Impl::cancelRequested() const {
  return options.cancellation.cancelled() || (options.cancelled && options.cancelled());
}

// Sends the first round of requests during construction, so the stretchers can work before the
// first preparation. There is no sink yet, and the all-zero targets say that no conversation has
// to have an answer.
void SourceFeed::Impl::prime() {
  if (beatCount() == 0) return;
  const std::vector<std::uint64_t> none(conversations.size(), 0);
  roundBeat = planRound(0, none, targetScratch);
  submitThrough(targetScratch, nullptr);
  if (options.cancellation.cancelled()) return;
  openEarly(0, roundBeat);
  unloadSources(0);
  updatePeak(0);
}

// Fills must with the number of requests, counted from a conversation's first, that have to be
// answered. Mode 2 takes all of them. Otherwise it is what the notes through last need, but never
// less than what was already put: with 3 needed and 4 put, the target is 4.
void SourceFeed::Impl::mustTargets(std::uint64_t last, int mode, std::vector<std::uint64_t>& must) const {
  must.assign(conversations.size(), 0);
  if (beatCount() == 0) return;
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    const Conversation& c = conversations[i];
    must[i] = mode == 2 ? c.requestCount()
                        : std::max<std::uint64_t>(requestsNeeded(c, neededThrough(c, last)), c.putThrough);
  }
}

// Mode 0 prepares through the beat, mode 1 also waits for every request already submitted, and
// mode 2 covers the whole export. The order matters: sources are opened before the requests that
// read them, and output is released only after the wait and the puts.
void SourceFeed::Impl::prepare(std::uint64_t beat, int mode, CacheSink* sink) {
  core::trace::Scope scope("prepareThrough", "beat", core::saturatingCast<std::int64_t>(beat));
  prepared = true;
  // Every channel of a source plays at the rate it was decoded at, told before any of its blocks.
  // What the cache lets go of while the feed puts and releases its blocks is freed off this thread,
  // also after the feed's end: the cache keeps the discard thread as long as it holds its sink.
  if (sink != nullptr && sink != discardingSink) {
    sink->setDiscards(cacheDiscards);
    discardingSink = sink;
  }
  if (sink != nullptr && !ratesDeclared) {
    ratesDeclared = true;
    for (const schedule::ClipSource& clip : schedule.clipSources) sink->setSampleRate(clip.audioKey, clip.sampleRate);
  }
  // With 100 beats, beat 10 gives 16, so beats through 15 are opened, and beat 97 gives 100.
  // Testing for the end first keeps beat + 6 from wrapping on a very large beat.
  const std::uint64_t ahead = beat >= beatCount() ? beatCount() : std::min<std::uint64_t>(beat + 6, beatCount());
  for (; nextOpenBeat < ahead; ++nextOpenBeat) {
    const schedule::BeatPlan& plan = schedule.beat(nextOpenBeat);
    const std::uint64_t end = std::min(plan.firstNote + plan.noteCount, schedule.plannedNotes());
    for (std::uint64_t n = plan.firstNote; n < end; ++n) openPlain(schedule.note(n).audioKey, nextOpenBeat, sink);
  }
  // Stops at the first scratch beyond the window, which relies on the schedule listing scratches
  // in beat order: an earlier one listed behind it would be rendered late.
  while (nextScratch < scratches.size()) {
    if (mode != 2 && schedule.scratches[nextScratch].beat >= ahead) break;
    renderScratch(nextScratch, sink);
    ++nextScratch;
  }
  const std::uint64_t last = beatCount() == 0 ? 0 : std::min(beat, lastBeat());
  // A call for an earlier beat does not move this back, since firstBeatRead() promises the
  // schedule that older beats are done with.
  preparedBeat = std::max(preparedBeat, last);
  std::vector<std::uint64_t>& must = mustScratch;
  mustTargets(last, mode, must);
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    if (must[i] > 0) openPlain(conversations[i].plan->audioKey, last, sink);
  }
  if (beatCount() > 0) {
    roundBeat = planRound(beat, must, targetScratch);
    submitThrough(targetScratch, sink);
    openEarly(beat, roundBeat);
  }
  // The cap to submitted keeps the wait from expecting answers to requests never sent. With a
  // target of 5 and 7 submitted, mode 0 waits for 5 and mode 1 for 7; with only 3 submitted, both
  // wait for 3.
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    if (mode == 1) must[i] = std::max(must[i], conversations[i].submitted);
    must[i] = std::min(must[i], conversations[i].submitted);
  }
  std::vector<std::int32_t>& finished = finishedScratch;
  {
    std::unique_lock guard(lock);
    // When the wait reports false the call ends here: nothing is put, and the releases and the
    // trimming below are skipped too.
    if (!waitForReplies(guard, beat, must)) return;
    putReplies(must, sink);
    collectFinished(finished);
  }
  // The abandon destroys the stretchers and waits at most the grace for one still busy with a
  // given-up request: the discard thread does it, not this one.
  if (!finished.empty()) discards->handOver(std::make_unique<AbandonedConversations>(*pool, finished));
  if (beatCount() == 0) return;
  checkCoverage(mode == 2 ? lastBeat() : last);
  // Releases trail the prepared beat by ten render seconds: a beat at 42 s gives a cutoff of 32 s.
  // Near the start the cutoff is negative.
  const double cutoff = renderTimeOf(last) - 10.0;
  releaseOutput(cutoff, sink);
  advancePlainReads(ahead, cutoff, sink);
  closePlainChannels(cutoff, sink);
  releaseScratchChannels(cutoff, sink);
  unloadSources(last);
  updatePeak(last);
  // What the notes needed through the beats before this one is asked for no more.
  for (Conversation& c : conversations) {
    // The entry for last itself stays, because a later call may ask for the same beat again. One
    // entry is kept in any case, so that enterBeat() has a value to carry forward.
    while (c.neededThroughBeat.size() > 1 && c.neededBase < last) {
      c.neededThroughBeat.pop_front();
      ++c.neededBase;
    }
  }
}

SourceFeed::SourceFeed(const model::Project& project, const schedule::ExportSchedule& schedule,
                       const schedule::ControlSource& controls, FeedOptions options)
    : SourceFeed(project, schedule, controls, std::move(options), FeedSurvey::of(schedule)) {}

SourceFeed::SourceFeed(const model::Project& project, const schedule::ExportSchedule& schedule,
                       const schedule::ControlSource& controls, FeedOptions options, FeedSurvey survey)
    : impl_(std::make_unique<Impl>(project, schedule, controls, std::move(options), std::move(survey))) {
  impl_->prime();
}

void SourceFeed::takeInPlanned() {
  const auto started = std::chrono::steady_clock::now();
  impl_->enterPlanned();
  impl_->addLoadTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

SourceFeed::StretchWork SourceFeed::stretchWork() const {
  StretchWork work;
  // Held for the whole copy, so the total, the done frames and the times belong to one moment.
  // Before the first request the seconds stay 0.
  std::lock_guard guard(impl_->lock);
  work.totalFrames = impl_->stretchTotalFrames;
  work.doneFrames = impl_->stretchDoneFrames;
  if (impl_->stretchStarted) {
    const auto until = impl_->stretchEnded.value_or(std::chrono::steady_clock::now());
    work.seconds = std::chrono::duration<double>(until - *impl_->stretchStarted).count();
  }
  work.waitSeconds = impl_->stats.waitSeconds;
  return work;
}

// The slowest cursor decides. With beats opened up to 16, coverage checked up to 11 and beat 10
// prepared, the answer is 10. A new reader of schedule beats needs its own cursor in this minimum,
// or the schedule may drop beats it still reads.
std::uint64_t SourceFeed::firstBeatRead() const {
  return std::min({impl_->nextOpenBeat, impl_->nextCoverageBeat, impl_->preparedBeat});
}

SourceFeed::~SourceFeed() = default;

void SourceFeed::prepareThrough(std::uint64_t beat, CacheSink* sink) { impl_->prepare(beat, 0, sink); }
void SourceFeed::prepareFlush(std::uint64_t beat, CacheSink* sink) { impl_->prepare(beat, 1, sink); }
void SourceFeed::prepareAll(CacheSink* sink) { impl_->prepare(impl_->lastBeat(), 2, sink); }

// The reference is to the feed's own struct, so later preparations change what the caller sees.
// Stretcher errors are counted apart, under the lock, and copied in here.
const FeedStats& SourceFeed::stats() {
  impl_->refreshInputs();
  {
    std::lock_guard guard(impl_->lock);
    impl_->stats.stretcherErrors = impl_->stretcherErrors;
  }
  return impl_->stats;
}

std::vector<std::string> SourceFeed::diagnostics() const {
  if (impl_->inputs) impl_->takeInputNotes();
  std::vector<std::string> result;
  {
    // Released before the drain below, which can last as long as an abandon's grace; holding it
    // would stall whatever else needs the lock.
    std::lock_guard guard(impl_->lock);
    result = impl_->diagnostics;
  }
  // The pool notes a stretcher that outlived its abandon's grace while the discard thread abandons.
  impl_->discards->drain();
  for (std::string& line : impl_->pool->diagnostics()) result.push_back(std::move(line));
  return result;
}

void SourceFeed::cancel() {
  // The token goes first, so a wait that ends because its conversations were abandoned already
  // finds the cancel.
  impl_->options.cancellation.cancel();
  impl_->pool->abandon(impl_->pool->activeIds());
}

void SourceFeed::finishSourceReads() {
  if (impl_->inputs) impl_->inputs->checkHeldFiles();
}

SourceFeed::Failure SourceFeed::sourceFailure() const {
  Failure failure;
  if (!impl_->inputs) return failure;
  // The flag is separate from the text, so a failure with an empty message still counts as one.
  if (auto message = impl_->inputs->firstReadFailure()) {
    failure.message = std::move(*message);
    failure.failed = true;
  }
  return failure;
}

}  // namespace tessaro::audio_engine::render
