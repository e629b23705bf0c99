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
                       const schedule::ControlSource& controls_, FeedOptions options_)
    : project(project_), schedule(schedule_), controls(controls_), options(std::move(options_)) {
  const auto started = std::chrono::steady_clock::now();

  // Scratches first: their stem reads are registered with the source inputs.
  std::vector<std::vector<SourceInputs::ScratchRead>> stemReads;
  for (std::uint64_t i = 0; i < schedule.scratches.size(); ++i) buildScratch(i, stemReads);

  inputs = std::make_unique<SourceInputs>(project, schedule, options.stemCacheDirectory, options.threads,
                                          std::move(stemReads), options.cancellation);
  inputs->setInPlaceReads(options.inPlaceReads);
  inputs->setStreamDecoding(options.streamDecode);
  refreshInputs();

  conversations.resize(schedule.conversations.size());
  for (std::uint64_t i = 0; i < schedule.conversations.size(); ++i) buildConversation(i);

  for (std::uint64_t beat = 0; beat < schedule.beats.size(); ++beat) {
    for (Conversation& c : conversations) {
      c.neededThroughBeat.push_back(beat == 0 ? 0 : c.neededThroughBeat[beat - 1]);
    }
    const schedule::BeatPlan& plan = schedule.beats[beat];
    const std::uint64_t end = std::min<std::uint64_t>(plan.firstNote + plan.noteCount, schedule.notes.size());
    for (std::uint64_t n = plan.firstNote; n < end; ++n) {
      const schedule::ScheduledNote& note = schedule.notes[n];
      if (note.channel == 0) {
        enterPlainNote(beat, note);
        continue;
      }
      bool stretched = false;
      if (note.clipSource < schedule.clipSources.size()) {
        const schedule::ClipSource& clip = schedule.clipSources[note.clipSource];
        if (clip.conversation && *clip.conversation < conversations.size() && note.channel == clip.channel) {
          enterStretchedNote(*clip.conversation, beat, note);
          stretched = true;
        }
      }
      if (stretched) continue;
      for (Scratch& s : scratches) {
        if (s.job.sourceKey == note.audioKey && s.job.channel == note.channel) {
          s.lastUse = std::max(s.lastUse, note.releaseAt + note.releaseLength);
        }
      }
    }
  }

  for (std::uint64_t i = 0; i < conversations.size(); ++i) finishConversation(i);
  std::stable_sort(conversationOrder.begin(), conversationOrder.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return conversations[a].firstBeat < conversations[b].firstBeat; });
  buildUses();

  stretch::PoolOptions poolOptions;
  poolOptions.abandonGraceMs = 1000;
  poolOptions.executorThreads = stretchWorkers(options.stretchThreads);
  poolOptions.onRequest = options.onStretchRequest;
  pool = std::make_unique<stretch::ConversationPool>([this](stretch::Reply&& reply) { onReply(std::move(reply)); },
                                                     std::move(poolOptions));
  addLoadTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

SourceFeed::Impl::~Impl() {
  // The pool first: its reply thread writes into the conversations.
  pool.reset();
}

double SourceFeed::Impl::mixTimeOf(std::uint64_t beat) const {
  if (schedule.beats.empty()) return 0;
  return schedule.beats[std::min(beat, lastBeat())].mixTime;
}

double SourceFeed::Impl::renderTimeOf(std::uint64_t beat) const {
  if (schedule.beats.empty()) return 0;
  return schedule.beats[std::min(beat, lastBeat())].renderTime;
}

void SourceFeed::Impl::addDiagnostic(std::string text) {
  std::lock_guard guard(lock);
  keepDiagnostic(std::move(text));
}

void SourceFeed::Impl::keepDiagnostic(std::string text) {
  if (reported.insert(text).second) diagnostics.push_back(std::move(text));
}

void SourceFeed::Impl::addLoadTime(double seconds) {
  (prepared ? stats.loadSecondsDuring : stats.loadSecondsBefore) += seconds;
}

bool SourceFeed::Impl::cancelRequested() const {
  return options.cancellation.cancelled() || (options.cancelled && options.cancelled());
}

void SourceFeed::Impl::prime() {
  if (schedule.beats.empty()) return;
  const std::vector<std::uint64_t> none(conversations.size(), 0);
  const auto [targets, beat] = planRound(0, none);
  roundBeat = beat;
  submitThrough(targets, nullptr);
  openEarly(0, roundBeat);
  unloadSources(0);
  updatePeak(0);
}

std::vector<std::uint64_t> SourceFeed::Impl::mustTargets(std::uint64_t last, int mode) const {
  std::vector<std::uint64_t> must(conversations.size(), 0);
  if (schedule.beats.empty()) return must;
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    const Conversation& c = conversations[i];
    must[i] = mode == 2 ? c.requestCount()
                        : std::max<std::uint64_t>(requestsNeeded(c, c.neededThroughBeat[last]), c.putThrough);
  }
  return must;
}

void SourceFeed::Impl::prepare(std::uint64_t beat, int mode, CacheSink* sink) {
  core::trace::Scope scope("prepareThrough", "beat", core::saturatingCast<std::int64_t>(beat));
  prepared = true;
  const std::uint64_t ahead = beat >= beatCount() ? beatCount() : std::min<std::uint64_t>(beat + 6, beatCount());
  for (; nextOpenBeat < ahead; ++nextOpenBeat) {
    const schedule::BeatPlan& plan = schedule.beats[nextOpenBeat];
    const std::uint64_t end = std::min<std::uint64_t>(plan.firstNote + plan.noteCount, schedule.notes.size());
    for (std::uint64_t n = plan.firstNote; n < end; ++n) openPlain(schedule.notes[n].audioKey, nextOpenBeat, sink);
  }
  while (nextScratch < scratches.size()) {
    if (mode != 2 && schedule.scratches[nextScratch].beat >= ahead) break;
    renderScratch(nextScratch, sink);
    ++nextScratch;
  }
  const std::uint64_t last = schedule.beats.empty() ? 0 : std::min(beat, lastBeat());
  std::vector<std::uint64_t> must = mustTargets(last, mode);
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    if (must[i] > 0) openPlain(conversations[i].plan->audioKey, last, sink);
  }
  if (!schedule.beats.empty()) {
    const auto [targets, round] = planRound(beat, must);
    roundBeat = round;
    submitThrough(targets, sink);
    openEarly(beat, roundBeat);
  }
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    if (mode == 1) must[i] = std::max(must[i], conversations[i].submitted);
    must[i] = std::min(must[i], conversations[i].submitted);
  }
  std::vector<std::int32_t> finished;
  {
    std::unique_lock guard(lock);
    if (!waitForReplies(guard, beat, must)) return;
    putReplies(must, sink);
    finished = collectFinished();
  }
  // abandon: waits at most the grace for a stretcher still busy with a given-up request.
  if (!finished.empty()) pool->abandon(finished);
  if (schedule.beats.empty()) return;
  checkCoverage(mode == 2 ? lastBeat() : last);
  const double cutoff = renderTimeOf(last) - 10.0;
  releaseOutput(cutoff, sink);
  advancePlainReads(ahead, cutoff, sink);
  closePlainChannels(cutoff, sink);
  releaseScratchChannels(cutoff, sink);
  unloadSources(last);
  updatePeak(last);
}

SourceFeed::SourceFeed(const model::Project& project, const schedule::ExportSchedule& schedule,
                       const schedule::ControlSource& controls, FeedOptions options)
    : impl_(std::make_unique<Impl>(project, schedule, controls, std::move(options))) {
  impl_->prime();
}

SourceFeed::~SourceFeed() = default;

void SourceFeed::prepareThrough(std::uint64_t beat, CacheSink* sink) { impl_->prepare(beat, 0, sink); }
void SourceFeed::prepareFlush(std::uint64_t beat, CacheSink* sink) { impl_->prepare(beat, 1, sink); }
void SourceFeed::prepareAll(CacheSink* sink) { impl_->prepare(impl_->lastBeat(), 2, sink); }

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
    std::lock_guard guard(impl_->lock);
    result = impl_->diagnostics;
  }
  for (std::string& line : impl_->pool->diagnostics()) result.push_back(std::move(line));
  return result;
}

void SourceFeed::cancel() {
  impl_->options.cancellation.cancel();
  impl_->pool->abandon(impl_->pool->activeIds());
}

SourceFeed::Failure SourceFeed::sourceFailure() const {
  Failure failure;
  if (!impl_->inputs) return failure;
  if (auto message = impl_->inputs->firstReadFailure()) {
    failure.message = std::move(*message);
    failure.failed = true;
  }
  return failure;
}

}  // namespace tessaro::audio_engine::render
