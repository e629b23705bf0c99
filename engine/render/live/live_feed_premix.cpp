// The live feed's playhead, its premix workers and its scratch renders.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/render/shared/conversation_trace.h"
#include "engine/render/shared/feed_frames.h"
#include "engine/render/live/live_feed_impl.h"
#include "engine/render/scratch/scratch_job_render.h"
#include "engine/render/scratch/scratch_planning.h"
#include "engine/scratch/audio/stem_levels.h"

namespace tessaro::audio_engine::render {

namespace {

// Reads the steady clock, so a change of the system's wall time can't make lastActivity jump.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Deadlines are kept in nanoseconds, but cache requests carry them as a priority in seconds.
double secondsOf(std::int64_t ns) { return static_cast<double>(ns) / 1e9; }

// A deadline moves only towards an earlier time here, so a later playhead update can't relax one
// that was already set.
void lower(std::int64_t& deadline, std::int64_t to) { deadline = std::min(deadline, to); }

}  // namespace

// Looks up the position stored for the beat and counts the requests that reach it. Beats past the
// end of the table use its last entry; an empty table or a beat before positionsFrom leaves the
// position at 0.
std::uint64_t LiveFeed::Impl::neededCount(const Conversation& c, std::uint64_t beat) const {
  std::int64_t position = 0;
  if (!c.positions.empty() && beat >= c.positionsFrom) {
    position = c.positions[std::min<std::uint64_t>(beat - c.positionsFrom, c.positions.size() - 1)];
  }
  return countReaching(c, position);
}

// Takes the furthest end over the spans. With a rate of 1000, a block of 0.25 s and a 2 s span at
// frame 500, the end is 500 + 2750 = 3250.
std::uint64_t LiveFeed::Impl::heardCount(const Conversation& c) const {
  // A span starts three blocks before its note's first frame and lasts as long as the note reads.
  const double rate = c.lane->sampleRate;
  const double block = sched().blockSeconds;
  std::int64_t position = 0;
  for (const Span& span : c.spans.spans) {
    position = std::max(position, span.firstFrame + detail::ceilFrames((span.end - span.start + 3 * block) * rate));
  }
  return countReaching(c, position);
}

// Counts the inputs that start strictly before the position, then adds two more, capped at the
// conversation's request count. With starts 0, 100, 200, 300 and position 150, two inputs lie
// below, so the result is 4. When none lies below, the result stays 0, which is how setPlayhead
// knows that a conversation isn't due yet.
std::uint64_t LiveFeed::Impl::countReaching(const Conversation& c, std::int64_t position) const {
  const auto below = static_cast<std::uint64_t>(
      std::count_if(c.inputStart.begin(), c.inputStart.end(), [&](std::int64_t s) { return s < position; }));
  return below == 0 ? 0 : std::min(below + 2, c.requestCount());
}

void LiveFeed::Impl::requestInputs(const Conversation& c, std::uint64_t k, std::int64_t deadline) {
  const schedule::StretchRequest& request = c.reading(k);
  const std::string& key = c.lane->audioKey;
  const double priority = secondsOf(deadline);
  // Stem 0 is the key for the full mix. It is asked for when the read wants it, when no stems are
  // listed, or as a fallback next to the stems. A negative count becomes an empty range.
  const auto ask = [&](const schedule::SourceRead& read) {
    const std::int64_t first = read.first;
    const std::int64_t end = first + std::max(read.count, 0);
    if (read.fullMix || read.stems.empty() || read.stemsFallback) cache->request(key, 0, {first, end, priority});
    for (const std::int32_t stem : read.stems) cache->request(key, stem, {first, end, priority});
  };
  ask(request.read);
  if (request.jump) ask(request.jump->read);
  if (request.leadIn) ask(*request.leadIn);
}

// Asks for full mix audio around the beat's channel 0 notes. Notes whose source is unknown, or
// whose source has a negative endSeconds, are skipped.
void LiveFeed::Impl::requestBeatReads(std::uint64_t beat, std::int64_t deadline) {
  const schedule::BeatPlan& plan = sched().beats[beat];
  const std::uint64_t end = std::min<std::uint64_t>(plan.firstNote + plan.noteCount, sched().notes.size());
  for (std::uint64_t n = plan.firstNote; n < end; ++n) {
    const schedule::ScheduledNote& note = sched().notes[n];
    if (note.channel != 0) continue;
    const auto found = sources.find(note.audioKey);
    if (found == sources.end() || found->second.endSeconds < 0) continue;
    const double r = found->second.sampleRate;
    const std::int64_t f = detail::floorFrames(r * note.sourcePosition);
    const std::int64_t m = detail::ceilFrames(6 * sched().blockSeconds * r);
    const std::int64_t l = detail::ceilFrames(2 * (note.releaseAt - note.start + note.releaseLength) * r);
    // The window reaches six blocks against the play direction and twice the note's length along
    // it, so a negative rate mirrors it. With f = 5000, m = 750 and l = 3000, forward play asks
    // for 4250 to 8001 and reverse play for 1999 to 5751.
    const AudioCache::Request window = note.rate < 0 ? AudioCache::Request{f - l - 1, f + m + 1, secondsOf(deadline)}
                                                     : AudioCache::Request{f - m, f + l + 1, secondsOf(deadline)};
    cache->request(note.audioKey, 0, window);
  }
}

// Turns a playhead position into work: it raises each conversation's wanted count, marks scratches
// as wanted, lowers deadlines and sends the matching cache requests. The workers in premixLoop
// read these fields under the same lock, and the wake at the end makes them look again.
void LiveFeed::Impl::setPlayhead(std::uint64_t beat, std::int64_t clockNs, std::uint64_t lastBeat) {
  std::unique_lock guard(lock);
  if (sched().beats.empty() || finished) return;
  const std::uint64_t s = std::min<std::uint64_t>(beat, sched().beats.size() - 1);
  const double base = sched().beats[s].mixTime;
  std::uint64_t ahead = s;
  while (ahead + 1 < sched().beats.size() && sched().beats[ahead + 1].mixTime <= base + options.lookaheadSeconds) {
    ++ahead;
  }
  // The target beat is the last one inside the lookahead, but not past lastBeat and never before
  // the playhead. With beats at 0, 0.5, 1.0 and 1.5 s, a lookahead of 1.2 s and the playhead on
  // beat 1, the lookahead reaches beat 3; a lastBeat of 2 brings the target down to 2.
  const std::uint64_t t = std::max(s, std::min(lastBeat, ahead));
  // Work ahead of the playhead shares one deadline, the time at which the target beat plays. In
  // the example above that is clockNs plus 0.5 s. The cast saturates, so a huge distance can't
  // overflow.
  const std::int64_t d =
      detail::addFrames(clockNs, core::saturatingCast<std::int64_t>((sched().beats[t].mixTime - base) * 1e9));

  // Conversations that already take up a start are counted first, retired ones included, because
  // maxStartsAhead limits the total and not just the new starts.
  std::uint64_t active = 0;
  for (const auto* list : {&conversations, &retired}) {
    for (const auto& c : *list) {
      const bool counts = options.countStartedByRequests ? (c->wanted > 0 && c->wanted < c->limit())
                                                         : ((c->opened && !c->closed) || (!c->opened && c->wanted > 0));
      if (counts) ++active;
    }
  }
  std::vector<Conversation*> deferred;
  for (const auto& c : conversations) {
    if (c->substitute) continue;
    const std::uint64_t k = neededCount(*c, s);
    const std::uint64_t e = std::max(k, neededCount(*c, t));
    // Unlike wanted, needed is overwritten on each call and can fall when the playhead moves back.
    // Requests below it are due now and get clockNs as their deadline; those up to e are only
    // ahead.
    c->needed = k;
    for (std::uint64_t r = 0; r < k; ++r) lower(c->deadlines[r], clockNs);
    for (std::uint64_t r = k; r < e; ++r) lower(c->deadlines[r], d);
    // An open conversation, or one the playhead has already reached, is extended whatever the
    // start limit says. One that is only needed ahead has to compete for a start below.
    if (c->opened) {
      c->wanted = std::max(c->wanted, e);
    } else if (k > 0) {
      if (c->wanted == 0) ++active;
      c->wanted = std::max(c->wanted, e);
    } else if (c->wanted < e) {
      deferred.push_back(c.get());
    }
  }
  // Free starts go to the conversations read soonest; the stable sort keeps list order for equal
  // beats.
  std::stable_sort(deferred.begin(), deferred.end(),
                   [](const Conversation* a, const Conversation* b) { return a->firstReadBeat < b->firstReadBeat; });
  for (Conversation* c : deferred) {
    if (c->wanted == 0) {
      // This skips rather than ends the loop, since a later entry that has already started may
      // still be extended when no start is free.
      if (active >= options.maxStartsAhead) continue;
      ++active;
    }
    c->wanted = std::max(c->wanted, neededCount(*c, t));
  }
  for (const auto& sc : scratches) {
    // A passage that starts on the segment's last beat is played, so it is rendered too.
    if (sc->firstBeat > t || sc->firstBeat > lastBeat) continue;
    sc->wanted = true;
    lower(sc->deadline, sc->firstBeat > s ? d : clockNs);
    // The deadline above is updated even for a finished or running render, but its source reads
    // need no further request.
    if (sc->done || sc->rendering || sc->job.sourceKey.empty()) continue;
    const double priority = secondsOf(sc->deadline);
    const auto ask = [&](const ScratchRead& read) {
      const auto [first, count] = scratch::frameRange(read.startSeconds, read.endSeconds, sc->job.sampleRate);
      cache->request(sc->job.sourceKey, 0, {first, first + count, priority});
    };
    for (std::size_t b = 0; b < sc->job.beats.size() && b < sc->job.beatReads.size(); ++b) {
      if (!sc->job.beats[b].silent) ask(sc->job.beatReads[b]);
    }
    if (sc->job.planned) ask(sc->job.sample);
    for (const StemRead& read : scratchStemReads(sc->job)) {
      cache->request(read.sourceKey, read.stem, {read.firstFrame, read.firstFrame + read.frames, priority});
    }
  }
  for (const auto& c : conversations) {
    // Inputs not yet premixed are asked for again on each call, so that the cache sees their
    // lowered deadlines.
    for (std::uint64_t k = c->nextPremix; k < std::min(c->wanted, c->requestCount()); ++k) {
      requestInputs(*c, k, c->deadlines[k]);
    }
  }
  // Beats up to wantedThrough were asked for by earlier calls and are skipped. With wantedThrough
  // 7, playhead 5 and target 10, only beats 8 to 10 are requested, all with the later deadline. On
  // the first call the range starts at beat 0.
  const std::uint64_t f = wantedThrough ? *wantedThrough + 1 : 0;
  for (std::uint64_t b = f; b <= s; ++b) requestBeatReads(b, clockNs);
  for (std::uint64_t b = std::max(f, s + 1); b <= t; ++b) requestBeatReads(b, d);
  wantedThrough = wantedThrough ? std::max(*wantedThrough, t) : t;
  // Unlocking first lets the woken workers take the lock at once.
  guard.unlock();
  wake.notify_all();
}

// Only listed stems are checked. A read without stems counts as ready, so missing full mix data
// doesn't hold a premix back here.
bool LiveFeed::Impl::inputsReady(const Conversation& c, std::uint64_t k) const {
  const schedule::StretchRequest& request = c.reading(k);
  const auto held = [&](const schedule::SourceRead& read) {
    const std::int64_t end = std::int64_t{read.first} + std::max(read.count, 0);
    for (const std::int32_t stem : read.stems) {
      if (!cache->stemsReady(c.lane->audioKey, stem, read.first, end)) return false;
    }
    return true;
  };
  return held(request.read) && (!request.jump || held(request.jump->read)) && (!request.leadIn || held(*request.leadIn));
}

// Blocks until no worker is inside a premix or a scratch render, retired ones included. The caller
// must hold the lock, and holds it again on return. It doesn't stop new jobs from being picked;
// that is what hold does.
void LiveFeed::Impl::waitIdle(std::unique_lock<std::mutex>& guard) {
  wake.wait(guard, [&] {
    for (const auto* list : {&conversations, &retired}) {
      for (const auto& c : *list) {
        if (c->premixing) return false;
      }
    }
    for (const auto* list : {&scratches, &retiredScratches}) {
      for (const auto& s : *list) {
        if (s->rendering) return false;
      }
    }
    return true;
  });
}

// The worker keeps the lock while it chooses a job; premix and renderScratch release it for the
// slow part and return with it held. After each job the choice starts afresh, because other
// workers may have changed the state meanwhile.
void LiveFeed::Impl::premixLoop(std::int32_t index) {
  core::setThreadName(core::threadName("premix", index + 1), "live premix");
  core::setThreadPriority(core::ThreadPriority::normal);
  std::unique_lock guard(lock);
  while (!stopping && failure.empty()) {
    Conversation* best = nullptr;
    Scratch* scratch = nullptr;
    if (!hold && !finished) {
      std::uint64_t aheadCount = 0;
      for (const auto* list : {&conversations, &retired}) {
        for (const auto& c : *list) {
          for (const auto& [k, request] : c->inFlight) aheadCount += k >= c->needed ? 1 : 0;
          // A request being premixed isn't in inFlight yet, because premix adds it there and
          // advances nextPremix under one lock, so it is counted once.
          if (c->premixing && c->nextPremix >= c->needed) ++aheadCount;
        }
      }
      std::vector<Conversation*> candidates;
      for (const auto& c : conversations) candidates.push_back(c.get());
      for (const auto& c : retired) candidates.push_back(c.get());
      for (Conversation* c : candidates) {
        // One premix per conversation at a time keeps its requests in order.
        if (c->premixing) continue;
        const std::uint64_t n = c->nextPremix;
        if (n >= std::min(c->limit(), c->wanted)) continue;
        // Requests the playhead already needs bypass both limits. Those ahead wait while maxAhead
        // are under way overall or two are in flight for this conversation.
        if (n >= c->needed && (aheadCount >= maxAhead || c->inFlight.size() >= 2)) continue;
        c->inputMissing = !inputsReady(*c, n);
        if (c->inputMissing) continue;
        if (!best || c->deadlines[n] < best->deadlines[best->nextPremix]) best = c;
      }
      for (const auto& s : scratches) {
        if (!s->wanted || s->done || s->rendering) continue;
        if (!scratch || s->deadline < scratch->deadline) scratch = s.get();
      }
      // On equal deadlines the scratch goes first.
      if (scratch && (!best || scratch->deadline <= best->deadlines[best->nextPremix])) {
        renderScratch(guard, *scratch);
        continue;
      }
    }
    if (best) {
      premix(guard, *best);
      continue;
    }
    // Sampled once, so that a park mark gets its wake mark even if recording is switched in
    // between.
    const bool tracing = core::trace::recording();
    if (tracing) core::trace::mark("park");
    // The lock has been held since the search for work, so a change made under it can't slip in
    // unnoticed before the wait. A spurious wake only causes another search.
    wake.wait(guard);
    if (tracing) core::trace::mark("wake");
  }
}

void LiveFeed::Impl::premix(std::unique_lock<std::mutex>& guard, Conversation& c) {
  const std::uint64_t n = c.nextPremix;
  // Claims the conversation before the lock is released. The references to its reading and slot
  // are used without the lock, so its slots must not be replaced until this flag is cleared.
  c.premixing = true;
  const schedule::StretchRequest& reading = c.reading(n);
  const std::string key = c.lane->audioKey;
  guard.unlock();
  const auto started = std::chrono::steady_clock::now();
  PremixResult input;
  std::string error;
  try {
    core::trace::Scope scope("premix", "conversation", static_cast<std::int64_t>(c.laneIndex), "request",
                             static_cast<std::int64_t>(n));
    if (options.onPremix) options.onPremix();
    const Conversation::Slot& slot = c.slots[n];
    if (!slot.premixer) {
      input.complete = false;
    } else if (slot.reading != slot.request) {
      // A slot whose reading differs from its request is premixed from that reading; otherwise the
      // premixer finds the request by its index in the lane.
      input = slot.premixer->premix(reading);
    } else {
      input = slot.premixer->premixAt(slot.indexInLane);
    }
  } catch (const std::exception& caught) {
    error = caught.what();
    // An empty failure string means that nothing failed, so an exception without a message needs a
    // text of its own.
    if (error.empty()) error = "premix error";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  guard.lock();
  c.premixing = false;
  if (!error.empty()) {
    // The first failure is kept, and any failure ends every worker's loop, so parked workers are
    // woken to see it.
    if (failure.empty()) failure = error;
    wake.notify_all();
    return;
  }
  if (!input.complete) {
    ++counters.silentInputs;
    addDiagnostic("stretcher input of " + key + " beat " + std::to_string(reading.segment) +
                  " misses source or stem data (silence)");
  }
  // Short or absent input is padded with silence to the frame count the request announces. A
  // negative count never leads to a resize.
  if (input.left.size() < static_cast<std::size_t>(std::max(reading.frameCount, 0))) {
    input.left.resize(static_cast<std::size_t>(reading.frameCount), 0.0f);
    input.right.resize(static_cast<std::size_t>(reading.frameCount), 0.0f);
  }
  stretch::AudioRequest request;
  request.tag1 = static_cast<std::uint32_t>(reading.kind);
  request.beat = reading.segment;
  if (reading.sampleRate > 0) request.sampleRate = static_cast<std::uint32_t>(reading.sampleRate);
  request.inputFrames = static_cast<std::uint32_t>(std::max(reading.frameCount, 0));
  request.outputOffset = static_cast<std::uint32_t>(std::max(reading.outputFrame, 0));
  request.outputEnd = reading.runEndFrame;
  request.framesToEnd = reading.finalFrames;
  // Sequence numbers continue from firstSequence: with firstSequence 10, request 0 gets 11.
  request.sequence = static_cast<std::int32_t>(n) + c.firstSequence + 1;
  const bool replanned = c.slots[n].replanned;
  // A replanned request is not marked as a restart, and below it gets no preroll either.
  request.restart = reading.first && !replanned;
  request.last = reading.final;
  // The digest has to be taken before the planes are moved into the request.
  c.inputDigests[n] = planeDigest(input.left.data(), input.left.size()) + planeDigest(input.right.data(), input.right.size());
  request.inputLeft = std::move(input.left);
  request.inputRight = std::move(input.right);
  if (!replanned) {
    request.prerollLeft = std::move(input.prerollLeft);
    request.prerollRight = std::move(input.prerollRight);
  }
  // The feed may have stopped or finished while the lock was released; the input is then dropped
  // and nextPremix stays where it was.
  if (stopping || finished) return;
  // The stretcher is opened with the first finished input, not when the conversation becomes
  // wanted. Its route is stored before the pool hears of the id.
  if (!c.opened) {
    c.opened = true;
    c.stretcherId = stretchers->newConversation(route);
    routes[c.stretcherId] = owning(c);
    openStretcher(c);
  }
  counters.premixSeconds += seconds;
  ++counters.premixes;
  const std::int64_t now = nowNs();
  if (c.inFlight.empty()) c.lastActivity = now;
  // The copy kept here must be made before the request is moved into the pool. Its entry also
  // feeds the ahead limits in premixLoop.
  c.inFlight.emplace(n, request);
  c.nextPremix = n + 1;
  pool->request(c.stretcherId, std::move(request));
  // Under hold the workers pick no new jobs, so whoever sits in waitIdle needs this signal to
  // check again.
  if (hold) wake.notify_all();
}

void LiveFeed::Impl::openStretcher(Conversation& c) {
  detail::labelConversation(c.stretcherId, proj(), c.lane->audioKey, c.laneIndex);
  pool->open(c.stretcherId, sched().options.leadInReads);
  setUpStretcher(c);
}

// Sends the lane's whole segment list and its settings. A sample rate that isn't positive, or an
// empty quality, leaves the setup's own default in place.
void LiveFeed::Impl::setUpStretcher(const Conversation& c) {
  stretch::StretchSetup setup;
  if (c.lane->sampleRate > 0) setup.sampleRate = static_cast<std::uint32_t>(c.lane->sampleRate);
  for (const schedule::StretchSegment& s : c.lane->segments) {
    setup.beats.push_back({s.sourceStart, s.sourceLength, s.outputStart, s.outputLength,
                           static_cast<std::int32_t>(static_cast<std::uint32_t>(s.stretcherOptions)), s.timeRatio,
                           s.pitchRatio});
  }
  if (!c.lane->quality.empty()) setup.mode = c.lane->quality;
  setup.threadingAlways = options.threadingAlways;
  setup.tag1 = c.lane->kind;
  setup.tag2 = static_cast<std::uint32_t>(c.firstSequence);
  pool->setup(c.stretcherId, std::move(setup));
}

void LiveFeed::Impl::renderScratch(std::unique_lock<std::mutex>& guard, Scratch& s) {
  s.rendering = true;
  // The job and its start are copied under the lock, since the render reads them after releasing
  // it.
  const ScratchJob job = s.job;
  const std::int64_t from = s.channelContinues ? s.continuesFrom : 0;
  guard.unlock();
  std::optional<ScratchRender> result;
  std::optional<std::string> error;
  {
    core::trace::Scope scope("scratch render", "channel", job.channel);
    try {
      result = renderScratchJob(job, *cache);
      if (result && result->left && result->right) continueFrom(*result, job, from);
    } catch (const std::exception& caught) {
      error = caught.what();
    }
  }
  guard.lock();
  const std::string name = "scratch on " + job.sourceKey + " channel " + std::to_string(job.channel);
  const bool audio = result && result->left && result->right;
  if (error) {
    // A failed scratch leaves only a diagnostic; unlike a premix error it doesn't stop the
    // workers.
    addDiagnostic(name + " failed to render: " + *error);
  } else if (!audio) {
    addDiagnostic(name + " has no audio to render; its beats play silence");
  }
  s.rendering = false;
  // Set even without audio, so the worker loop doesn't pick the same scratch again.
  s.done = true;
  s.rerenderOnStems = audio && result->plainFallback;
  if (audio) {
    s.firstFrame = result->firstFrame;
    s.left = result->left;
    s.right = result->right;
    s.plainFallback = result->plainFallback;
    s.hasAudio = true;
  } else {
    s.left.reset();
    s.right.reset();
    // firstFrame and plainFallback keep their old values here, so hasAudio has to be checked
    // before they are used.
    s.hasAudio = false;
  }
  if (hold) wake.notify_all();
}

// Cuts the frames before from, so the render takes over exactly where the channel continues. Both
// planes must be present. A render from frame 1000 with 500 frames and from = 1200 loses 200
// frames and keeps 300. If from lies past the end, the planes become empty.
void LiveFeed::Impl::continueFrom(ScratchRender& render, const ScratchJob& job, std::int64_t from) {
  const auto skip = from - render.firstFrame;
  if (skip <= 0) return;
  const std::uint32_t owner = core::memory::ownerId("scratch:" + job.sourceKey + "/" + std::to_string(job.channel));
  const auto tail = [&](const std::vector<float>& plane) {
    const std::int64_t cut = std::min<std::int64_t>(skip, static_cast<std::int64_t>(plane.size()));
    const auto start = plane.begin() + static_cast<std::ptrdiff_t>(cut);
    return core::memory::share(std::vector<float>(start, plane.end()), core::memory::Category::scratch, owner);
  };
  render.left = tail(*render.left);
  render.right = tail(*render.right);
  render.firstFrame = from;
}

}  // namespace tessaro::audio_engine::render
