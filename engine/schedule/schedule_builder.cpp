// The build driver, clip sources, stretch states, the look-ahead and the start of stretchers.
#include "engine/schedule/schedule_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/codec/resample/sample_rate_limit.h"
#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/model/project/project.h"
#include "engine/schedule/controls/control_source.h"
#include "engine/schedule/beats/stems_clip.h"
#include "engine/schedule/stretch/stretch_plan.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"
#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/mix/settled_timeline.h"

namespace tessaro::audio_engine::schedule {

namespace detail {

namespace {

// Rejects NaN and infinities as well as fractions, so that a value that passes can be used as a
// beat number once its range is checked.
bool isWhole(double x) { return std::isfinite(x) && x == std::floor(x); }

}  // namespace

// Sets up what the whole build reads: the options, one clip source per clip summary with its
// parallel state, and the table of scratches. The options must be copied before the clip sources
// are added, since those take their channels from them.
Builder::Builder(PlanCache::State* cache, const model::Project& project,
                 const timeline::runtime::SettledTimeline& settled, const ControlSource& controls,
                 const PlanOptions& options)
    : cache_(cache),
      project_(project),
      settled_(settled),
      beatMap_(settled.scopeBeatMap),
      controls_(controls),
      blockSeconds_(options.blockSize / options.sampleRate),
      halfBlocks_(1.5 * blockSeconds_),
      lead_(options.leadSeconds.value_or(blockSeconds_)) {
  schedule_.options = options;
  // The schedule outlives the build and must not keep the cache alive; the build reaches the cache
  // through cache_.
  schedule_.options.planCache.reset();
  schedule_.blockSeconds = blockSeconds_;
  schedule_.mixEndSeconds = beatMap_.endSeconds;
  schedule_.mix = settled.mix;
  std::int32_t index = 0;
  for (const auto& [key, audio] : project.audio) audioIndex_.emplace(key, index++);
  for (const timeline::runtime::ClipSummary& summary : settled.clips) addClipSource(summary);
  for (const timeline::runtime::ClipSummary& summary : settled.sampleClips) addClipSource(summary);
  // These vectors are indexed by clip source, so they are sized after both kinds of clips have
  // been added.
  states_.resize(schedule_.clipSources.size());
  directKeyNoted_.resize(schedule_.clipSources.size());
  steadyStemsOn_.resize(schedule_.clipSources.size());
  steadySlicer_.resize(schedule_.clipSources.size());
  for (const timeline::runtime::EffectEntry& entry : settled.mix->effectStore()) {
    for (std::size_t i = 0; i < entry.remaps.size(); ++i) {
      // The first remap found for a seed wins. The stored pointer leads into the mix, which the
      // schedule keeps alive.
      if (entry.remaps[i].scratch) scratchTable_.try_emplace(entry.remaps[i].scratch->seed, ScratchSource{&entry, i});
    }
  }
}

void Builder::addClipSource(const timeline::runtime::ClipSummary& summary) {
  const timeline::runtime::ClipTimeline& clip = *summary.clip;
  const std::int32_t first = schedule_.options.firstStretchChannel;
  // Example: with first 16, audio use 3 gets channel 19. The sum is made in 64 bits so that a
  // large use number cannot overflow before it is compared.
  if (first < 16 || clip.audioUse < 0 || static_cast<std::int64_t>(clip.audioUse) + first > 999999) {
    throw std::invalid_argument("stretched channels from " + std::to_string(first) +
                                " reach the stream cache's backup channels");
  }
  ClipSource source;
  source.clip = &clip;
  source.mixDataKey = summary.mixDataKey;
  source.audioKey = clip.audio().key;
  source.audioUse = clip.audioUse;
  source.channel = first + clip.audioUse;
  // The record's rate decides nothing about the sound (every source is decoded at one rate); one
  // that is missing or out of range is still reported, as the application has a record to mend.
  const double recorded = clip.audio().sampleRate;
  // The negated test also catches NaN, which is then reported as a missing rate.
  if (!(recorded > 0 && recorded <= static_cast<double>(codec::kHighestSampleRate))) {
    const std::string text = "audio " + source.audioKey +
                             (recorded > 0 ? " has a sample rate above 768000"
                                                          : " has no sample rate") +
                             "; the stretcher assumes 44100";
    // Several clips can share one audio, so a text already reported is not added again.
    if (std::find(schedule_.diagnostics.begin(), schedule_.diagnostics.end(), text) == schedule_.diagnostics.end()) {
      schedule_.diagnostics.push_back(text);
    }
  }
  const auto found = audioIndex_.find(source.audioKey);
  source.audioIndex = found == audioIndex_.end() ? -1 : found->second;
  source.typedJingle = isTypedJingle(clip);
  // The index is taken before the push, when the size is still the new element's position. A clip
  // met twice keeps its first index.
  clipIndex_.try_emplace(&clip, schedule_.clipSources.size());
  schedule_.clipSources.push_back(std::move(source));
}

// Throws std::out_of_range for a clip that was never added; findClipSource is the variant for
// clips that may be unknown.
std::uint64_t Builder::clipSourceOf(const timeline::runtime::ClipTimeline* clip) const { return clipIndex_.at(clip); }

std::optional<std::uint64_t> Builder::findClipSource(const timeline::runtime::ClipTimeline* clip) const {
  const auto found = clipIndex_.find(clip);
  if (found == clipIndex_.end()) return std::nullopt;
  return found->second;
}

StemFactors Builder::factorsOf(const ClipSource& source) const {
  const auto found = schedule_.options.laneStemFactors.find(source.clip->lane);
  return found == schedule_.options.laneStemFactors.end() ? StemFactors{} : found->second;
}

// Computes a clip source's stretch segments on first use and returns the stored state afterwards.
// Stem factors are the cache key within a source, because they go into the computation. The
// reference stays valid through the build, as states_ is sized once in the constructor.
ClipStretchState& Builder::stretchStateOf(std::uint64_t index) {
  ClipStretchState& state = states_[index];
  if (state.computed) return state;
  state.computed = true;
  const ClipSource& source = schedule_.clipSources[index];
  const StemFactors factors = factorsOf(source);
  if (cache_ != nullptr) {
    std::vector<SegmentCacheEntry>& entries = cache_->segments[index];
    for (const SegmentCacheEntry& entry : entries) {
      if (entry.factors == factors) {
        state.segments = entry.segments;
        state.anyActive = entry.anyActive;
        state.outputEnd = entry.outputEnd;
        ++cache_->hits;
        return state;
      }
    }
    ClipSegments computed = stretchSegments(*source.clip, beatMap_, controls_, source.sampleRate, factors);
    // The cache gets its copy before the move below and before stretchRuns marks anything, so a
    // later build starts from unmarked segments.
    entries.push_back({factors, computed.segments, computed.anyActive, computed.outputEnd});
    ++cache_->misses;
    state.segments = std::move(computed.segments);
    state.anyActive = computed.anyActive;
    state.outputEnd = computed.outputEnd;
    return state;
  }
  ClipSegments computed = stretchSegments(*source.clip, beatMap_, controls_, source.sampleRate, factors);
  state.segments = std::move(computed.segments);
  state.anyActive = computed.anyActive;
  state.outputEnd = computed.outputEnd;
  return state;
}

// Starts the stretchers needed in the five beats after `beat`: 10 looks at 11 to 15. It first
// collects the earliest active clip beat of each source, then starts those that are not running or
// whose plan no longer fits.
void Builder::lookAhead(std::int32_t beat) {
  pending_.clear();
  for (std::int32_t b = beat + 1; b <= beat + 5; ++b) {
    // Which segments are active changes as stretchers start: it is read now.
    for (const auto& [source, clipBeat] : laneQueryAt(b).segmentBeats) {
      bool alreadyPending = false;
      for (const auto& [pendingSource, pendingBeat] : pending_) alreadyPending = alreadyPending || pendingSource == source;
      const std::vector<StretchSegment>& segments = states_[source].segments;
      if (!alreadyPending && static_cast<std::size_t>(clipBeat) < segments.size() &&
          segments[static_cast<std::size_t>(clipBeat)].active) {
        pending_.emplace_back(source, clipBeat);
      }
    }
  }
  // New conversations are numbered in the order stretchers start, so sorting by source makes that
  // order independent of the order of lanes.
  std::sort(pending_.begin(), pending_.end());
  for (const auto& [source, clipBeat] : pending_) {
    const ClipStretchState& state = states_[source];
    bool start = !state.started;
    if (!start && !schedule_.options.startMidway) {
      const std::optional<std::uint64_t>& conversation = schedule_.clipSources[source].conversation;
      if (conversation) {
        const ConversationPlan& plan = schedule_.conversations[*conversation];
        // A running stretcher is planned again when its cursor has passed the last run or when the
        // clip beat lies before the current run. With the cursor on a run that begins at 32, clip
        // beat 8 needs a new plan.
        start = plan.runCursor >= plan.runs.size() || clipBeat < plan.runs[plan.runCursor].first;
      }
    }
    if (start) startStretcher(source, clipBeat);
  }
}

// Gives a clip source a conversation from `clipBeat` on, copied from the cache when a plan with
// the same inputs exists there and planned anew otherwise. Either way the clip's state ends up
// with the segments as the plan marked them.
void Builder::startStretcher(std::uint64_t index, std::int32_t clipBeat) {
  ClipStretchState& state = stretchStateOf(index);
  // Set even when replaying, since lookAhead decides by this flag whether to start the source
  // again.
  state.started = true;
  // The first pass left the conversation and the segments it marks as stretched.
  if (replaying_) return;
  ClipSource& source = schedule_.clipSources[index];
  const timeline::runtime::ClipTimeline& clip = *source.clip;
  const StemFactors factors = factorsOf(source);
  const PlanOptions& options = schedule_.options;

  if (options.startMidway) {
    // Moves the start back to the first active segment since the render's first beat. With
    // firstBeat 40, a clip starting at 32 and clipBeat 11, beats 8 to 10 are tried. The runs are
    // marked on a copy, so the clip's own state stays unmarked until a plan is chosen.
    std::vector<StretchSegment> marked = state.segments;
    stretchRuns(marked);
    const double from = jsmath::max(std::floor(options.firstBeat - clip.startBeat), 0);
    for (std::int32_t i = core::saturatingCast<std::int32_t>(from); i < clipBeat; ++i) {
      if (i >= 0 && static_cast<std::size_t>(i) < marked.size() && marked[static_cast<std::size_t>(i)].active) {
        clipBeat = i;
        break;
      }
    }
  }

  // A restarted source overwrites its earlier plan in place, so it keeps one conversation and its
  // index stays valid.
  const auto install = [&](ConversationPlan plan) {
    if (source.conversation) {
      schedule_.conversations[*source.conversation] = std::move(plan);
    } else {
      source.conversation = schedule_.conversations.size();
      schedule_.conversations.push_back(std::move(plan));
    }
  };

  std::vector<ConversationCacheEntry>* cached = nullptr;
  if (cache_ != nullptr) {
    cached = &cache_->conversations[index];
    for (ConversationCacheEntry& entry : *cached) {
      // Every input that varies between builds and shapes the plan must be compared here; a new
      // one left out would let a wrong plan be reused.
      if (entry.startBeat == clipBeat && entry.startMidway == options.startMidway &&
          entry.prerollBeats == options.prerollBeats && entry.leadInReads == options.leadInReads &&
          entry.factors == factors) {
        entry.useStamp = ++cache_->useStamp;
        ++cache_->hits;
        state.segments = entry.plan.segments;
        ConversationPlan plan = entry.plan;
        plan.clipSource = index;
        // The channel depends on firstStretchChannel, which is not part of the key, so it is set
        // afresh on the copy.
        plan.channel = source.channel;
        install(std::move(plan));
        return;
      }
    }
  }

  ConversationPlan plan;
  plan.clipSource = index;
  plan.audioKey = source.audioKey;
  plan.channel = source.channel;
  plan.sampleRate = core::saturatingCast<std::int32_t>(source.sampleRate);
  plan.quality = clip.mixData().elastiqueMode == 1 ? "eff" : "pro";
  // The runs mark the segments they stretch, in the clip's state and in the plan alike.
  plan.runs = stretchRuns(state.segments);
  plan.segments = state.segments;
  // Ends one source frame before the end of the output.
  plan.endSeconds = state.outputEnd - 1 / source.sampleRate;
  plan.startBeat = clipBeat;
  // The cursor has to be settled before the requests are planned, because planRequests is handed
  // this plan.
  plan.runCursor = options.startMidway ? splitRunsAt(plan.runs, clipBeat, options.prerollBeats)
                                       : runIndexAt(plan.runs, clipBeat);
  const ReadFunction read = makeReadFunction(stemsClip(clip, controls_), plan.segments, source.sampleRate, factors);
  plan.requests = planRequests(plan, read, clip.audio().duration, options.leadInReads, &plan.leadRequest);

  if (cached != nullptr) {
    // A full list gives up the entry with the lowest stamp, the one unused for longest.
    if (cached->size() >= PlanCache::State::kConversationsPerSource) {
      const auto oldest = std::min_element(cached->begin(), cached->end(),
                                           [](const auto& a, const auto& b) { return a.useStamp < b.useStamp; });
      cached->erase(oldest);
    }
    // The cache stores a copy, because the plan itself is moved into the schedule below.
    cached->push_back({clipBeat, options.startMidway, options.prerollBeats, options.leadInReads, factors, plan,
                       cache_->useStamp + 1});
    ++cache_->useStamp;
    ++cache_->misses;
  }
  install(std::move(plan));
}

Builder::LaneQuery& Builder::laneQueryAt(std::int32_t beat) {
  // Eight slots form a ring over the beats; the second addition keeps negative beats in range, so
  // -1 uses slot 7. A returned reference holds until a beat that differs by a multiple of 8 is
  // queried, which the five-beat look-ahead does not reach.
  LaneQuery& slot = laneQueries_[static_cast<std::size_t>(((beat % 8) + 8) % 8)];
  if (slot.beat == beat) return slot;
  settled_.playAllLanesAt(beat, schedule_.options.scratchAudio, slot.lanes);
  slot.beat = beat;
  slot.segmentBeats.clear();
  for (const timeline::runtime::LanePlay& lane : slot.lanes) {
    if (lane.clip == nullptr) continue;
    const std::uint64_t source = clipSourceOf(lane.clip);
    const ClipStretchState& state = stretchStateOf(source);
    if (!lane.play) continue;
    const double d = beat - lane.clip->startBeat;
    // A clip starting at 8.5 gives 1.5 at beat 10, which names no segment, so the lane adds
    // nothing to the list.
    if (isWhole(d) && d >= 0 && d < static_cast<double>(state.segments.size())) {
      slot.segmentBeats.emplace_back(source, static_cast<std::int32_t>(d));
    }
  }
  return slot;
}

const std::vector<timeline::runtime::LanePlay>& Builder::laneResultsAt(std::int32_t beat) { return laneQueryAt(beat).lanes; }

double Builder::beatAt(double seconds) const { return beatMap_.beatAt(seconds); }

// Lists what the render has to open, without repeats. The first use of a key and number decides
// the recorded kind and owner, so the order of the passes matters.
void Builder::collectSourceFiles() {
  std::set<std::pair<std::string, std::int32_t>> seen;
  const auto add = [&](const std::string& key, std::int32_t number, std::int32_t kind,
                       std::optional<std::uint64_t> conversation, std::optional<std::uint64_t> scratch) {
    if (seen.emplace(key, number).second) {
      schedule_.sourceFiles.push_back(SourceFile{key, number, kind, conversation, scratch});
    }
  };
  for (const std::string& key : directKeys_) add(key, 0, SourceFile::audioKind, std::nullopt, std::nullopt);
  for (std::uint64_t i = 0; i < schedule_.conversations.size(); ++i) {
    const ConversationPlan& conversation = schedule_.conversations[i];
    add(conversation.audioKey, conversation.channel, SourceFile::stretchedKind, i, std::nullopt);
    const auto addRead = [&](const SourceRead& read) {
      // Number 0 stands for the whole audio, which a read needs for the full mix and also as the
      // substitute for its stems.
      if (read.fullMix || read.stemsFallback) add(conversation.audioKey, 0, SourceFile::audioKind, std::nullopt, std::nullopt);
      for (const std::int32_t stem : read.stems) add(conversation.audioKey, stem, SourceFile::stemKind, std::nullopt, std::nullopt);
    };
    for (const StretchRequest& request : conversation.requests) {
      addRead(request.read);
      if (request.jump) addRead(request.jump->read);
      if (request.leadIn) addRead(*request.leadIn);
    }
  }
  for (std::uint64_t i = 0; i < schedule_.scratches.size(); ++i) {
    const ScratchUse& use = schedule_.scratches[i];
    add(schedule_.clipSources[use.clipSource].audioKey, use.channel, SourceFile::scratchKind, std::nullopt, i);
  }
}

void Builder::start() {
  const PlanOptions& options = schedule_.options;
  const std::int32_t first = options.firstBeat;
  if (options.timeOffset) {
    timeOffset_ = *options.timeOffset;
  } else {
    // Places the beat before the first at the lead plus one and a half blocks. With 0.05 s blocks,
    // the default lead and that beat at mix time 10, the offset is 0.05 - 10 + 0.075 = -9.875, so
    // it renders at 0.125.
    timeOffset_ = lead_ - beatMap_.secondsAt(first - 1.0) + halfBlocks_;
    if (options.blockGridDelay && std::isfinite(timeOffset_)) {
      const double delay = *options.blockGridDelay;
      // Rounds up so that offset plus delay is a whole number of blocks. Continuing the example
      // with a delay of 0.01: -9.865 / 0.05 is -197.3, rounded to -197, which gives -9.86. The
      // offset grows by less than one block.
      timeOffset_ = std::ceil((timeOffset_ + delay) / blockSeconds_) * blockSeconds_ - delay;
    }
  }
  schedule_.timeOffset = timeOffset_;
  // Covers the five beats after the first one; the first beat itself is looked at by the first
  // planNext.
  lookAhead(first);
  next_ = first;
  ended_ = false;
}

// Plans one beat and returns true, or returns false from the end of the range on until start is
// called again. start must have run before, as it sets the time offset and the next beat.
bool Builder::planNext() {
  if (ended_) return false;
  const PlanOptions& options = schedule_.options;
  // Starting from the beat before makes the window begin with the beat about to be planned, so its
  // stretchers exist when planBeat runs.
  lookAhead(static_cast<std::int32_t>(next_ - 1));
  if ((options.lastBeat && next_ > *options.lastBeat) || next_ > std::numeric_limits<std::int32_t>::max()) {
    ended_ = true;
    return false;
  }
  beatLength_ = beatMap_.secondsPerBeatAt(static_cast<double>(next_));
  // A beat length of 0 ends the plan, as happens without a lastBeat.
  if (beatLength_ == 0) {
    ended_ = true;
    return false;
  }
  // The pointer is good for this beat alone: the next emplace_back may move the beats.
  current_ = &schedule_.beats.emplace_back();
  planBeat(static_cast<std::int32_t>(next_));
  current_ = nullptr;
  ++next_;
  return true;
}

void Builder::finish() {
  // Needs the complete conversations and scratches, so it comes after the last beat. A replay
  // keeps the list of the first pass.
  if (!replaying_) collectSourceFiles();
}

// Drops the planned beats before index `beat` and their notes. With beatBase 100 and 20 beats
// held, release(105) drops five; an index past the end drops all that are held, and one at or
// below the base does nothing.
void Builder::release(std::uint64_t beat) {
  if (beat <= schedule_.beatBase) return;
  const std::uint64_t count = std::min<std::uint64_t>(beat - schedule_.beatBase, schedule_.beats.size());
  // The first note of the first kept beat marks where the dropped notes end, so it is read before
  // the beats are erased.
  const std::uint64_t notesEnd =
      count < schedule_.beats.size() ? schedule_.beats[count].firstNote : schedule_.plannedNotes();
  schedule_.beats.erase(schedule_.beats.begin(), schedule_.beats.begin() + static_cast<std::ptrdiff_t>(count));
  schedule_.notes.erase(schedule_.notes.begin(),
                        schedule_.notes.begin() + static_cast<std::ptrdiff_t>(notesEnd - schedule_.noteBase));
  schedule_.beatBase += count;
  schedule_.noteBase = notesEnd;
}

// Plans the range again from its first beat while keeping the conversations already made. The
// release comes first because it counts from the old bases, and replaying_ is set before start,
// whose look-ahead may already start stretchers.
void Builder::replay() {
  release(schedule_.plannedBeats());
  schedule_.beatBase = 0;
  schedule_.noteBase = 0;
  replaying_ = true;
  previousWindowEnd_ = -1;
  beatLength_ = 0;
  shortestLaneBeat_ = 0;
  windowStart_ = 0;
  windowEnd_ = 0;
  lastNoteEnd_ = 0;
  for (ClipStretchState& state : states_) state.started = false;
  start();
}

ExportSchedule Builder::build() {
  const PlanOptions& options = schedule_.options;
  const std::int32_t first = options.firstBeat;
  // Reserves room for the expected beats: 400 map entries, first beat 100 and last beat 199 give
  // min(300, 100) = 100. It merely spares reallocations; planNext decides where the plan ends.
  const std::int64_t available = static_cast<std::int64_t>(beatMap_.entries.size()) - std::max(first, 0);
  std::int64_t reserve = available;
  if (options.lastBeat && *options.lastBeat >= first) {
    reserve = std::min<std::int64_t>(reserve, static_cast<std::int64_t>(*options.lastBeat) - first + 1);
  }
  if (reserve > 0) schedule_.beats.reserve(static_cast<std::size_t>(reserve));
  start();
  while (planNext()) {
  }
  finish();
  // The schedule is moved out, so a builder can build once.
  return std::move(schedule_);
}

}  // namespace detail

// Builds the schedule in one go, reusing stretch plans from the options' cache where it fits. The
// cache's lock is held through the whole build, because the builder reads and writes its entries,
// so builds sharing a cache run one after another.
ExportSchedule buildExportSchedule(const model::Project& project, const timeline::runtime::SettledTimeline& settled,
                                   const ControlSource& controls, const PlanOptions& options) {
  PlanCache::State* cache = options.planCache ? &options.planCache->state() : nullptr;
  std::unique_lock<std::mutex> lock;
  if (cache != nullptr) {
    lock = std::unique_lock(cache->mutex);
    // The first build ties the cache to its project, mix and control source, since entries are
    // found by clip source index and mean nothing for another mix.
    if (!cache->bound) {
      cache->bound = true;
      cache->project = &project;
      cache->mix = settled.mix;
      cache->controlSource = controls.serial();
    }
    // A build with other inputs runs without the cache and frees the lock at once, so it does not
    // hold up others.
    if (cache->project != &project || cache->mix != settled.mix || cache->controlSource != controls.serial()) {
      lock.unlock();
      cache = nullptr;
    }
  }
  ExportSchedule schedule = detail::Builder(cache, project, settled, controls, options).build();
  if (cache != nullptr) {
    // Measured after the build, while the lock is still held, so the account includes the entries
    // just added.
    const auto bytes = static_cast<std::uint64_t>(cache->estimatedBytes());
    if (cache->account.active()) {
      cache->account.resize(bytes);
    } else {
      cache->account = core::memory::Account(core::memory::Category::plans, core::memory::Kind::heap, bytes);
    }
  }
  return schedule;
}

}  // namespace tessaro::audio_engine::schedule
