/*
 * Sets up and tears down the live feed and keeps the indexes its threads work from. The
 * constructor registers the audio sources, makes the conversations and scratches from the
 * schedule, records which frames the notes read, and only then starts the premix, close and
 * collect threads. The destructor stops them in a fixed order, so that no reply or premix touches
 * state that is going away. Stretcher ids to be closed go through a queue to a thread of their
 * own. The public class forwards to Impl and takes the feed's lock to copy out diagnostics and
 * counters.
 */
#include "engine/render/live/live_feed.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/threads/cpu_topology.h"
#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"
#include "engine/render/shared/feed_frames.h"
#include "engine/render/live/live_feed_impl.h"
#include "engine/render/scratch/scratch_planning.h"
#include "engine/codec/resample/decode_rate.h"

namespace tessaro::audio_engine::render {

namespace {

constexpr std::size_t kKeptDiagnostics = 100;

// Adds the stems not yet in the list, keeping the order in which they first appear.
void addStems(std::vector<std::int32_t>& channels, const schedule::SourceRead& read) {
  for (const std::int32_t stem : read.stems) {
    if (std::find(channels.begin(), channels.end(), stem) == channels.end()) channels.push_back(stem);
  }
}

}  // namespace

// The longest length and latest end do not depend on order and are kept up to date here; the spans
// themselves are in order only after sort().
void LiveFeed::Impl::TimeSpans::add(Span span) {
  longest = std::max(longest, span.end - span.start);
  latestEnd = std::max(latestEnd, span.end);
  spans.push_back(span);
}

void LiveFeed::Impl::TimeSpans::sort() {
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
}

// Project, schedule and controls are kept as plain pointers, so they must outlive the feed unless
// planHold owns them.
LiveFeed::Impl::Impl(const model::Project& project_, const schedule::ExportSchedule& schedule_,
                     const schedule::ControlSource& controls_, std::shared_ptr<AudioCache> cache_,
                     LiveFeedOptions options_)
    : projectPtr(&project_), schedulePtr(&schedule_), controlsPtr(&controls_), cache(std::move(cache_)),
      options(std::move(options_)) {
  if (!cache) throw std::invalid_argument("LiveFeed needs an audio cache");
  // Has to come before makeConversation, whose generations each copy planHold.
  planHold = std::move(options.planHold);
  // 12 allowed performance processors give 3, while 11 or fewer give 2.
  maxAhead = core::allowedPerformanceProcessors() > 11 ? 3 : 2;
  route = std::make_shared<detail::ReplyRoute>();
  const std::vector<std::string> keys = buildSources();
  for (std::uint64_t i = 0; i < sched().conversations.size(); ++i) conversations.push_back(makeConversation(i));
  makeScratches();
  // Needs the sources, conversations and scratches made above, because each note's span is stored
  // with one of them.
  indexReads();
  for (const auto& c : conversations) {
    // The lookup creates an entry when no clip source named the lane's audio. The keys for the
    // cache reader are therefore gathered after this loop.
    FeedSource& source = sources[c->lane->audioKey];
    source.channels.insert(c->stemChannels.begin(), c->stemChannels.end());
  }
  std::vector<std::string> allKeys;
  for (const auto& [key, source] : sources) allKeys.push_back(key);
  cacheClient = cache->openReader(allKeys);
  for (const auto& [key, source] : sources) {
    for (const std::int32_t channel : source.channels) cache->advanceReader(cacheClient, key, channel, 0);
  }
  (void)keys;
  stretchers = options.stretchers ? options.stretchers : makeLiveStretchers(options.poolOptions);
  pool = &stretchers->pool();
  {
    // The handler captures this; it is set and cleared under the route's lock, which the
    // destructor relies on to shut replies out.
    std::lock_guard guard(route->lock);
    route->handler = [this](const stretch::Reply& reply) { return onReply(reply); };
  }
  const std::int32_t workers = std::max(1, options.premixThreads);
  // The threads start last, since their loops use the members filled in above. A thread count of
  // zero or less still gives one premix thread.
  for (std::int32_t i = 0; i < workers; ++i) premixThreads.emplace_back([this, i] { premixLoop(i); });
  closeThread = std::thread([this] { closeLoop(); });
  collectThread = std::thread([this] { collectLoop(); });
}

LiveFeed::Impl::~Impl() {
  collectStop.store(true);
  // A waiter on an atomic returns only when its value has changed, so the counter is raised as
  // well as notified. The stop flag is set first, so that the woken thread finds it.
  collectCalls.fetch_add(1, std::memory_order_release);
  collectCalls.notify_all();
  if (collectThread.joinable()) collectThread.join();
  // No reply enters the feed once the handler is cleared (the route's lock waits for a running one).
  {
    std::lock_guard guard(route->lock);
    route->handler = nullptr;
  }
  // No premix runs while borrowed conversations go back to their lenders.
  {
    std::unique_lock guard(lock);
    hold = true;
    waitIdle(guard);
  }
  {
    std::vector<Command> discarded;
    returnLent(discarded);
  }
  {
    std::lock_guard guard(lock);
    // Set under the lock so that a premix thread between testing its condition and going to sleep
    // cannot miss the wake-up.
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& thread : premixThreads) thread.join();
  std::vector<std::int32_t> ids;
  // Read without the lock: the collect and premix threads have been joined and the reply handler
  // is cleared.
  for (const auto& [id, conversation] : routes) ids.push_back(id);
  {
    std::lock_guard guard(closeLock);
    // The remaining ids and the stop flag are set under one lock, so closeLoop abandons these ids
    // before it returns.
    closeQueue.insert(closeQueue.end(), ids.begin(), ids.end());
    closeStop = true;
  }
  closeWake.notify_all();
  closeThread.join();
  if (cacheClient >= 0) cache->closeReader(cacheClient);
}

std::vector<std::string> LiveFeed::Impl::buildSources() {
  std::vector<std::string> added;
  for (const schedule::ClipSource& clip : sched().clipSources) {
    // Several clips can share one audio; it is registered once, and only keys new to the map are
    // returned.
    if (sources.count(clip.audioKey) != 0) continue;
    FeedSource& source = sources[clip.audioKey];
    added.push_back(clip.audioKey);
    ratesPending = true;
    const auto record = proj().audio.find(clip.audioKey);
    // The entry stays in the map without being added to the cache, so later lookups of the key
    // still succeed.
    if (record == proj().audio.end() || record->second.filePath.empty()) {
      addDiagnostic("audio " + clip.audioKey + " has no file; its notes and stretcher read silence");
      continue;
    }
    source.sampleRate = codec::kDecodeRate;
    // The end lies one frame before the recorded duration.
    source.endSeconds = record->second.duration - 1.0 / source.sampleRate;
    cache->addSource(clip.audioKey, record->second.filePath, source.sampleRate, source.endSeconds);
  }
  for (const std::string& key : added) {
    bool typed = false;
    // The setting belongs to the audio key, not the clip, so a single typed clip turns the fast
    // stems off for every clip of that audio. This takes a second pass over all clips.
    for (const schedule::ClipSource& clip : sched().clipSources) typed = typed || (clip.audioKey == key && clip.typedJingle);
    cache->setFastStemFallback(key, options.fastStems && !typed);
  }
  return added;
}

std::shared_ptr<LiveFeed::Impl::Conversation> LiveFeed::Impl::makeConversation(std::uint64_t laneIndex) {
  auto c = std::make_shared<Conversation>();
  const schedule::ConversationPlan& lane = sched().conversations[laneIndex];
  c->lane = &lane;
  c->laneIndex = laneIndex;
  c->firstSequence = static_cast<std::int32_t>(lane.lastRequestNumber);
  c->channel = lane.channel;
  c->owner = core::memory::ownerId("stretch:" + lane.audioKey + "/" + std::to_string(lane.channel));
  // The account starts at 0 bytes; rebuildRequestIndex below gives it its size once the slots
  // exist.
  c->planAccount = core::memory::Account(core::memory::Category::plans, core::memory::Kind::heap, 0, c->owner);
  appendGeneration(*c, laneIndex, 0, false);
  rebuildRequestIndex(*c);
  return c;
}

// Appends one generation and a slot for each lane request from fromRequest on, leaving earlier
// slots alone. The caller must run rebuildRequestIndex afterwards to bring the per-request lists
// to the new length.
void LiveFeed::Impl::appendGeneration(Conversation& c, std::uint64_t laneIndex, std::uint64_t fromRequest,
                                      bool replanned) {
  // Shared by all feeds in the process, so ids do not repeat between feeds; the first one given
  // out is 1.
  static std::atomic<std::uint64_t> generations{0};
  const schedule::ConversationPlan& lane = sched().conversations[laneIndex];
  Conversation::Generation& generation = c.generations.emplace_back();
  generation.id = ++generations;
  // The slots point straight into the lane's requests, and this hold keeps the plan alive for them
  // when the feed was given shared owners.
  generation.planObjects = planHold;
  // A failure leaves the premixer null. The slots are still made, with a null premixer, so request
  // numbering stays intact.
  try {
    generation.premixer = std::make_unique<Premixer>(*cache, sched(), laneIndex, ctrl());
  } catch (const std::exception& error) {
    addDiagnostic("stretcher for " + lane.audioKey + " cannot premix its input (" + error.what() +
                  "): it reads silence");
  }
  for (std::uint64_t k = fromRequest; k < lane.requests.size(); ++k) {
    const schedule::StretchRequest* request = &lane.requests[k];
    // Only the first request of an initial plan reads through the lead request; a replanned lane
    // reads its own request even at index 0.
    const schedule::StretchRequest* reading = k == 0 && !replanned && lane.leadRequest ? &*lane.leadRequest : request;
    Conversation::Slot& slot = c.slots.emplace_back();
    slot.request = request;
    slot.reading = reading;
    slot.premixer = generation.premixer.get();
    slot.indexInLane = k;
    slot.replanned = replanned;
    slot.generation = generation.id;
  }
}

// Derives the input frames and stem list afresh from all slots, while the state of requests
// already under way is kept.
void LiveFeed::Impl::rebuildRequestIndex(Conversation& c) {
  const schedule::ConversationPlan& lane = *c.lane;
  c.inputStart.clear();
  c.inputEnd.clear();
  c.stemChannels.clear();
  for (const Conversation::Slot& slot : c.slots) {
    if (slot.detached()) {
      c.inputStart.push_back(slot.copyStart);
      c.inputEnd.push_back(slot.copyEnd);
    } else {
      const std::int32_t beat = slot.request->segment;
      // A request whose segment number is outside the lane gets a default segment instead of an
      // out-of-range read.
      const bool known = beat >= 0 && static_cast<std::size_t>(beat) < lane.segments.size();
      const schedule::StretchSegment segment =
          known ? lane.segments[static_cast<std::size_t>(beat)] : schedule::StretchSegment{};
      // Both ends round down to whole frames: at 44100 Hz, a segment at 0.5 s lasting 0.25 s
      // covers 22050 to 33075.
      c.inputStart.push_back(detail::floorFrames(lane.sampleRate * segment.outputStart));
      c.inputEnd.push_back(detail::floorFrames((segment.outputStart + segment.outputLength) * lane.sampleRate));
    }
    // Detached slots are read here too, so their reading pointer has to remain valid.
    const schedule::StretchRequest& reading = *slot.reading;
    addStems(c.stemChannels, reading.read);
    if (reading.jump) addStems(c.stemChannels, reading.jump->read);
    if (reading.leadIn) addStems(c.stemChannels, *reading.leadIn);
  }
  const std::size_t n = c.slots.size();
  // Resizing, unlike the clearing above, keeps the entries of earlier requests and gives defaults
  // to the new ones only.
  c.deadlines.resize(n, kNoDeadline);
  c.output.resize(n);
  c.done.resize(n, 0);
  c.inputDigests.resize(n);
  // The request slots and, per request, its digest, input frames, deadline, done flag and blocks.
  constexpr std::uint64_t kSlotBytes = 96;
  constexpr std::uint64_t kRequestBytes = 81;
  // Slots count by capacity and the rest by number: 100 requests in room for 128 slots make 96 *
  // 128 + 81 * 100 = 20388 bytes.
  c.planAccount.resize(kSlotBytes * c.slots.capacity() + kRequestBytes * n);
}

void LiveFeed::Impl::makeScratches() {
  for (std::uint64_t i = 0; i < sched().scratches.size(); ++i) {
    auto s = std::make_shared<Scratch>();
    try {
      s->job = planScratch(sched(), i, ctrl());
    } catch (const std::exception& error) {
      // A scratch that cannot be planned is still added, so that positions in this list match the
      // schedule's.
      s->job.channel = sched().scratches[i].channel;
      addDiagnostic("scratch " + std::to_string(i) + " cannot be planned: " + error.what());
    }
    s->firstBeat = sched().scratches[i].beat;
    scratches.push_back(std::move(s));
  }
}

// Goes through the notes beat by beat and gives each one's playing time and earliest source frame
// to the source (channel 0), to its conversation, or else to the first matching scratch.
void LiveFeed::Impl::indexReads() {
  const double block = sched().blockSeconds;
  for (auto& c : conversations) {
    c->positions.clear();
    // The largest value stands for a conversation that no note reads, and lets the minimum below
    // work without a special case.
    c->firstReadBeat = std::numeric_limits<std::uint64_t>::max();
  }
  for (std::uint64_t b = 0; b < sched().beats.size(); ++b) {
    const schedule::BeatPlan& beat = sched().beats[b];
    const std::uint64_t end = std::min<std::uint64_t>(beat.firstNote + beat.noteCount, sched().notes.size());
    for (std::uint64_t n = beat.firstNote; n < end; ++n) {
      const schedule::ScheduledNote& note = sched().notes[n];
      // The note's whole sounding time, from its start to the end of its release.
      const double w = note.releaseAt - note.start + note.releaseLength;
      const double playEnd = note.releaseAt + note.releaseLength;
      if (note.channel == 0) {
        const auto found = sources.find(note.audioKey);
        if (found == sources.end()) continue;
        const double r = found->second.sampleRate;
        const std::int64_t f = detail::floorFrames(r * note.sourcePosition);
        const std::int64_t m = detail::ceilFrames(6 * block * r);
        const std::int64_t l = detail::ceilFrames(2 * w * r);
        // A reversed note reads backwards, so its earliest frame lies twice its sounding time and
        // one frame before its position. At 44100 Hz, position 10 s and 2 s of sound give 441000 -
        // 176400 - 1 = 264599. A forward note needs only six blocks of margin. The result may be
        // negative near the start of the audio.
        found->second.spans.add({note.start, playEnd, note.rate < 0 ? f - l - 1 : f - m});
        continue;
      }
      if (note.clipSource < sched().clipSources.size()) {
        const schedule::ClipSource& clip = sched().clipSources[note.clipSource];
        // A note that fails one of these tests falls through to the scratches below.
        if (clip.conversation && *clip.conversation < conversations.size() && clip.channel == note.channel) {
          Conversation& c = *conversations[*clip.conversation];
          const double r = clip.sampleRate;
          // The list starts at the first beat that reads, and beats without reads repeat the value
          // before them. Reads at beats 5 and 8 give positionsFrom 5 and four entries, of which
          // those for 6 and 7 equal that of 5.
          if (c.positions.empty()) {
            c.positionsFrom = b;
            c.positions.push_back(0);
          }
          while (c.positionsFrom + c.positions.size() <= b) c.positions.push_back(c.positions.back());
          std::int64_t& position = c.positions.back();
          // A running maximum, so positions never fall from beat to beat. At 44100 Hz, a note at 4
          // s sounding for 2 s needs input up to frame 264600.
          position = std::max(position, detail::ceilFrames((w + note.sourcePosition) * r));
          c.firstReadBeat = std::min(c.firstReadBeat, b);
          c.spans.add({note.start, playEnd, detail::floorFrames((note.sourcePosition - 3 * block) * r)});
          continue;
        }
      }
      for (auto& s : scratches) {
        if (s->job.channel == note.channel && s->job.sourceKey == note.audioKey) {
          s->spans.add({note.start, playEnd, detail::floorFrames(s->job.sampleRate * note.sourcePosition)});
          break;
        }
      }
    }
  }
  // Sorted once at the end, because notes are visited in beat order, which need not be the order
  // of their start times.
  for (auto& [key, source] : sources) source.spans.sort();
  for (auto& c : conversations) c->spans.sort();
  for (auto& s : scratches) s->spans.sort();
}

void LiveFeed::Impl::addDiagnostic(std::string text) {
  // Repeated texts are dropped. The list takes 100 different lines, the next new one becomes the
  // closing line, and at 101 entries nothing more is added.
  if (diagnostics.size() > kKeptDiagnostics) return;
  if (!diagnosticSet.insert(text).second) return;
  diagnostics.push_back(diagnostics.size() == kKeptDiagnostics ? "further diagnostics dropped" : std::move(text));
}

std::uint64_t LiveFeed::Impl::beatIndexAt(double seconds) const {
  const auto& beats = sched().beats;
  const auto after = std::upper_bound(beats.begin(), beats.end(), seconds,
                                      [](double t, const schedule::BeatPlan& beat) { return t < beat.renderTime; });
  return after == beats.begin() ? 0 : static_cast<std::uint64_t>(after - beats.begin() - 1);
}

// Turns a plain reference back into shared ownership by comparing addresses in the current and
// retired lists; null when neither holds it.
std::shared_ptr<LiveFeed::Impl::Conversation> LiveFeed::Impl::owning(const Conversation& c) const {
  for (const auto* list : {&conversations, &retired}) {
    for (const auto& held : *list) {
      if (held.get() == &c) return held;
    }
  }
  return nullptr;
}

// Only queues the id, so the caller does not wait for the pool to abandon it.
void LiveFeed::Impl::queueClose(std::int32_t id) {
  {
    std::lock_guard guard(closeLock);
    closeQueue.push_back(id);
  }
  closeWake.notify_all();
}

void LiveFeed::Impl::closeLoop() {
  core::setThreadName("tso.feed.close");
  std::unique_lock guard(closeLock);
  while (true) {
    closeWake.wait(guard, [&] { return closeStop || !closeQueue.empty(); });
    std::vector<std::int32_t> ids;
    // Takes the whole queue at once and lets go of the lock during the pool calls, so queueClose
    // is not held up meanwhile.
    ids.swap(closeQueue);
    if (!ids.empty()) {
      guard.unlock();
      pool->abandon(ids);
      for (const std::int32_t id : ids) stretchers->removeRoute(id);
      guard.lock();
    }
    // Ids queued while the lock was free are still handled: the thread ends only when stopping
    // with an empty queue.
    if (closeStop && closeQueue.empty()) return;
  }
}

// Takes references without owning them; the caller keeps the three objects alive for as long as
// the feed exists.
LiveFeed::LiveFeed(const model::Project& project, const schedule::ExportSchedule& schedule,
                   const schedule::ControlSource& controls, std::shared_ptr<AudioCache> cache, LiveFeedOptions options)
    : impl_(std::make_unique<Impl>(project, schedule, controls, std::move(cache), std::move(options))) {}

LiveFeed::LiveFeed(std::shared_ptr<const model::Project> project,
                   std::shared_ptr<const schedule::ExportSchedule> schedule,
                   std::shared_ptr<const schedule::ControlSource> controls, std::shared_ptr<AudioCache> cache,
                   LiveFeedOptions options) {
  // Checked before the pointers are dereferenced for Impl below.
  if (!project || !schedule || !controls) throw std::invalid_argument("LiveFeed needs a project, a schedule and controls");
  // Replaces any hold the caller put in the options with one that owns all three objects.
  options.planHold = {project, schedule, controls};
  impl_ = std::make_unique<Impl>(*project, *schedule, *controls, std::move(cache), std::move(options));
}

// Defined here because the unique_ptr can destroy Impl only where its full type is known.
LiveFeed::~LiveFeed() = default;

void LiveFeed::setPlayhead(std::uint64_t beat, std::int64_t clockNs, std::uint64_t lastBeat) {
  impl_->setPlayhead(beat, clockNs, lastBeat);
}

std::vector<std::string> LiveFeed::diagnostics() const {
  std::vector<std::string> result;
  {
    // The lock covers the feed's own list only; the cache and the pool are asked after it is
    // released, so their calls do not run under it.
    std::lock_guard guard(impl_->lock);
    result = impl_->diagnostics;
  }
  for (std::string& line : impl_->cache->messages()) result.push_back(std::move(line));
  for (std::string& line : impl_->pool->diagnostics()) result.push_back(std::move(line));
  return result;
}

LiveFeedStats LiveFeed::stats() const {
  // The counters are copied under the lock, so the caller gets values from one moment.
  std::lock_guard guard(impl_->lock);
  return impl_->counters;
}

}  // namespace tessaro::audio_engine::render
