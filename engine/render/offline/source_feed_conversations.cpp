// The stretch conversations of the source feed: rounds planned under a frame budget, premixed
// requests, replies joined on the pool's reply thread, waits, puts and coverage checks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/trace/json_members.h"
#include "engine/core/memory/memory_account.h"
#include "engine/core/threads/thread_pool.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/render/shared/conversation_trace.h"
#include "engine/render/offline/source_feed_impl.h"
#include "engine/schedule/trace_names.h"

namespace tessaro::audio_engine::render {

namespace {

// Turns planned stretch requests into audio blocks in a cache sink while limiting how many frames
// are under way. Tables built per conversation let planRound price a beat cheaply; submitThrough
// and submitRound then decode, premix and send requests up to the chosen targets. Replies come
// back through onReply, which gathers them into blocks per request and wakes waitForReplies. Once
// a request is answered or given up, putReplies hands its blocks to the sink, and checkCoverage
// and releaseOutput work from what was put. A conversation moves through submitted, replyState and
// putThrough in that order, and the pending frame counts must rise and fall by the same prefix
// sums.
constexpr std::int64_t kStepInputFrames = 1048576;
constexpr std::size_t kCoalescedSamples = 16384;
// Pending output is flushed once it reaches kCoalescedSamples, so at most 16383 samples are
// waiting when a reply arrives. With 24576 reserved, a reply of up to 8193 frames fits without a
// reallocation.
constexpr std::size_t kPendingReserve = 24576;
constexpr std::uint64_t kReportedCoverageMisses = 10;

void widen(SourceFeed::Impl::Range& range, std::int64_t from, std::int64_t to) {
  range.from = std::min(range.from, from);
  range.to = std::max(range.to, to);
}

void widen(SourceFeed::Impl::Range& range, const schedule::SourceRead& read) {
  // The sum is made in 64 bits so that it cannot wrap, and a read lying wholly before frame 0 ends
  // at 0 rather than at a negative frame.
  widen(range, read.first, std::max<std::int64_t>(std::int64_t{read.first} + read.count, 0));
}

// Joins everything a request may touch in the source: its main read, the jump's read, the frames
// at the jump target and the lead-in. The range starts inverted, so the first widen sets both
// ends.
SourceFeed::Impl::Range inputRange(const schedule::StretchRequest& request) {
  SourceFeed::Impl::Range range{kNoFrame, std::numeric_limits<std::int64_t>::min()};
  widen(range, request.read);
  if (request.jump) {
    widen(range, request.jump->read);
    widen(range, request.jump->jumpTo, std::int64_t{request.jump->jumpTo} + request.jump->jumpFrames);
  }
  if (request.leadIn) widen(range, *request.leadIn);
  return range;
}

bool readsStemChannels(const schedule::StretchRequest& request) {
  return !request.read.stems.empty() || (request.jump && !request.jump->read.stems.empty()) ||
         (request.leadIn && !request.leadIn->stems.empty());
}

}  // namespace

// Fills the per-request tables that the planning, sending and putting code index by request
// number. The two prefix tables have one entry more than there are requests, so the cost of
// requests a to b is always table[b] - table[a].
void SourceFeed::Impl::buildConversation(std::uint64_t index) {
  Conversation& c = conversations[index];
  c.plan = &schedule.conversations[index];
  const schedule::ConversationPlan& plan = *c.plan;
  try {
    // If this throws, premixer stays null, and makeRequest then sends silence for the
    // conversation's requests instead of failing the render.
    c.premixer = std::make_unique<Premixer>(*inputs, schedule, index, controls);
  } catch (const std::exception& error) {
    addDiagnostic("stretcher for " + plan.audioKey + " channel " + std::to_string(plan.channel) +
                  " cannot premix its input (" + error.what() + "): it reads silence");
  }
  const double rate = plan.sampleRate;
  c.outputFramesBefore.push_back(0);
  c.inputFramesBefore.push_back(0);
  for (const schedule::StretchRequest& request : plan.requests) {
    c.readsStems = c.readsStems || readsStemChannels(request);
    // A segment number outside the plan falls back to a default segment, so the tables still get
    // an entry for this request and stay aligned with it.
    const bool known = request.segment >= 0 && static_cast<std::size_t>(request.segment) < plan.segments.size();
    const schedule::StretchSegment segment = known ? plan.segments[static_cast<std::size_t>(request.segment)]
                                                   : schedule::StretchSegment{};
    c.requestOutputStart.push_back(detail::floorFrames(rate * segment.outputStart));
    c.outputFramesBefore.push_back(detail::addFrames(
        c.outputFramesBefore.back(), detail::ceilFrames(rate * std::max(segment.outputLength, 0.0))));
    // For frame counts 100, 200 and 50 the table becomes 0, 100, 300, 350, so sending the last two
    // requests costs 350 - 100 = 250 input frames.
    c.inputFramesBefore.push_back(c.inputFramesBefore.back() + std::max(request.frameCount, 0));
    if (request.first) c.runs.push_back({request.outputFrame, request.runEndFrame});
    // Requests after a run's first one belong to the newest run. A request seen before any run
    // gets index 0, which is why users of requestRun check that runs is not empty.
    c.requestRun.push_back(c.runs.empty() ? 0 : c.runs.size() - 1);
  }
  // Room for every block the replies can be put in, so that the queue never grows during the render.
  c.putBlocks.reserve(plan.requests.size() +
                      static_cast<std::size_t>(c.outputFramesBefore.back() / static_cast<std::int64_t>(kCoalescedSamples)) + 1);
  c.runDelivered.assign(c.runs.size(), 0);
  // The value -1 means the run's last request has not been put yet; putReplies replaces it with
  // the frame the run really reached.
  c.runComplete.assign(c.runs.size(), -1);
  c.owner = core::memory::ownerId("stretch:" + plan.audioKey + "/" + std::to_string(plan.channel));
  c.requestBlocks.resize(plan.requests.size());
  // States are 0 for waiting, 1 for answered (an error counts too) and 2 for given up after a
  // timeout.
  c.replyState.assign(plan.requests.size(), 0);
  conversationsByKey[plan.audioKey].push_back(index);
}

// Records how far into the stretched output a note reads and from which frame. The entry of the
// note's beat must already be at the back of neededThroughBeat.
void SourceFeed::Impl::enterStretchedNote(std::uint64_t index, std::uint64_t, const schedule::ScheduledNote& note) {
  Conversation& c = conversations[index];
  const double rate = schedule.clipSources[note.clipSource].sampleRate;
  std::int64_t& needed = c.neededThroughBeat.back();
  // A note starting at 10 s, released at 12 s with a 0.5 s release and source position 3 s reads
  // up to 5.5 s, which is frame 264000 at 48000 Hz.
  needed = std::max(needed, detail::ceilFrames((note.releaseAt - note.start + note.releaseLength + note.sourcePosition) * rate));
  // One block of margin before the source position keeps output just ahead of the note from being
  // released. The frame is entered in both containers, which releaseOutput empties in step.
  const std::int64_t first = detail::floorFrames((note.sourcePosition - schedule.blockSeconds) * rate);
  c.liveReads.emplace(note.releaseAt + note.releaseLength, first);
  c.liveFrames.insert(first);
}

// Looks up the output frame needed up to a beat, clamping at both ends. With base 4 and entries
// 100, 200, 300, beat 2 gives 100, beat 5 gives 200 and beat 9 gives 300; without entries nothing
// is needed.
std::int64_t SourceFeed::Impl::neededThrough(const Conversation& c, std::uint64_t beat) const {
  if (c.neededThroughBeat.empty()) return 0;
  if (beat < c.neededBase) return c.neededThroughBeat.front();
  const std::uint64_t at = beat - c.neededBase;
  return at < c.neededThroughBeat.size() ? c.neededThroughBeat[at] : c.neededThroughBeat.back();
}

// Completes the tables that depend on every request, and enters the conversation in the order only
// if a beat uses it.
void SourceFeed::Impl::finishConversation(std::uint64_t index) {
  Conversation& c = conversations[index];
  const schedule::ConversationPlan& plan = *c.plan;
  for (std::uint64_t k = 0; k < plan.requests.size(); ++k) {
    Range range = inputRange(plan.requests[k]);
    // makeRequest sends the lead request in place of request 0 but still premixes request 0, so
    // the input of both has to be decoded.
    if (k == 0 && plan.leadRequest) {
      const Range lead = inputRange(*plan.leadRequest);
      widen(range, lead.from, lead.to);
    }
    c.requestInput.push_back(range);
  }
  c.remainingInputFrom.assign(plan.requests.size() + 1, kNoFrame);
  // Walking backwards gives, for each k, the earliest source frame that request k or a later one
  // reads. Starts 500, 300, 900 become 300, 300, 900, and the extra last entry says nothing is
  // left to read.
  for (std::uint64_t k = plan.requests.size(); k-- > 0;) {
    c.remainingInputFrom[k] = std::min(c.requestInput[k].from, c.remainingInputFrom[k + 1]);
  }
  if (c.firstBeat != std::numeric_limits<std::uint64_t>::max()) {
    if (requestsNeeded(c, survey.conversations[index].neededFrames) < c.requestCount()) {
      addDiagnostic("stretcher for " + plan.audioKey + " channel " + std::to_string(plan.channel) +
                    " has requests past what its notes read: its source is kept to the end");
    }
    conversationOrder.push_back(index);
  }
}

// Gives the number of leading requests to send so that output up to the given frame gets made:
// those starting before it plus two more, capped at the request count. With starts 0, 1000, 2000,
// 3000, 4000 and frame 1500, two start before it and the answer is 4. Zero stays zero, so an
// unneeded conversation is not opened.
std::uint64_t SourceFeed::Impl::requestsNeeded(const Conversation& c, std::int64_t frames) const {
  const auto starting = static_cast<std::uint64_t>(
      std::count_if(c.requestOutputStart.begin(), c.requestOutputStart.end(), [&](std::int64_t s) { return s < frames; }));
  if (starting == 0) return 0;
  return std::min(starting + 2, c.requestCount());
}

// Prices a round that reaches the given beat: frames already under way plus input and output of
// all requests still to send. It works in shared scratch lists, so two calls must not overlap.
std::int64_t SourceFeed::Impl::roundCost(std::uint64_t beat, const std::vector<std::uint64_t>& must,
                                         std::vector<std::uint64_t>* targets) const {
  std::vector<std::uint64_t>& t = costTargets;
  t.assign(conversations.size(), 0);
  std::uint64_t active = 0;
  std::vector<std::uint64_t>& starting = costStarting;
  starting.clear();
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    const Conversation& c = conversations[i];
    t[i] = std::max({must[i], c.submitted, requestsNeeded(c, neededThrough(c, beat))});
    // Conversations that are open, or that must open now, take a place whatever the limit says.
    // Only the other new ones compete for the remaining room.
    if ((c.started && !c.finished) || (!c.started && must[i] > 0)) {
      ++active;
    } else if (!c.started && t[i] > 0) {
      starting.push_back(i);
    }
  }
  std::stable_sort(starting.begin(), starting.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return conversations[a].firstBeat < conversations[b].firstBeat; });
  // The comparison keeps the unsigned subtraction from wrapping when more are active than allowed.
  // With a limit of 8, 6 active and 4 waiting to start, the two with the earliest first beat get
  // in and the other two wait for a later round.
  const std::uint64_t room = options.maxConversations > active ? options.maxConversations - active : 0;
  for (std::uint64_t k = room; k < starting.size(); ++k) t[starting[k]] = 0;
  // The input count also falls on the reply thread in onReply, so it is loaded once here; a reply
  // arriving meanwhile only makes the price a little high.
  std::int64_t cost = detail::addFrames(inputFramesPending.load(), outputFramesInFlight);
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    const Conversation& c = conversations[i];
    // A target zeroed above lies below nothing already sent, and the maximum makes such a
    // conversation cost nothing instead of a negative amount.
    const std::uint64_t to = std::max(t[i], c.submitted);
    cost = detail::addFrames(cost, c.outputFramesBefore[to] - c.outputFramesBefore[c.submitted]);
    cost = detail::addFrames(cost, c.inputFramesBefore[to] - c.inputFramesBefore[c.submitted]);
  }
  if (targets) targets->assign(t.begin(), t.end());
  return cost;
}

// Finds the furthest beat within the horizon whose round fits the budget and returns its targets.
// The search counts on the price not falling as the beat grows. The low beat is returned even when
// it is over budget, so the render can always move on.
std::uint64_t SourceFeed::Impl::planRound(std::uint64_t from, const std::vector<std::uint64_t>& must,
                                          std::vector<std::uint64_t>& targets) {
  const std::uint64_t low = std::min(from, lastBeat());
  const double horizonTime = mixTimeOf(low) + options.horizonSeconds;
  std::uint64_t horizon = low;
  while (horizon + 1 < beatCount() && schedule.beat(horizon + 1).mixTime <= horizonTime) ++horizon;
  const auto budget = core::saturatingCast<std::int64_t>(options.budgetFrames);
  const auto over = [&](std::uint64_t beat) { return roundCost(beat, must, nullptr) > budget; };
  // The last round's answer is usually close to the new one, so the search starts there, held
  // within the current limits.
  const std::uint64_t start = std::clamp(budgetBeat, low, horizon);
  std::uint64_t c = low;
  std::uint64_t upper = horizon;
  if (start <= low || !over(start)) {
    c = start;
    std::uint64_t step = 1;
    while (c < horizon) {
      // Steps double until one is over budget. From beat 12, with 20 the last that fits, it tries
      // 13, 15, 19 and 27, then halves between 19 and 26 by way of 23, 21 and 20.
      const std::uint64_t next = std::min(c + step, horizon);
      step *= 2;
      if (over(next)) {
        upper = next - 1;
        break;
      }
      c = next;
    }
    if (c == horizon) upper = c;
  } else {
    upper = start - 1;
  }
  while (c < upper) {
    // Rounding up makes mid greater than c, so the loop also ends when only two beats are left.
    const std::uint64_t mid = c + (upper - c + 1) / 2;
    if (over(mid)) {
      upper = mid - 1;
    } else {
      c = mid;
    }
  }
  budgetBeat = c;
  // The search priced beats without keeping targets, and its last probe may have been another
  // beat, so the chosen one is priced again to fill them.
  roundCost(c, must, &targets);
  return c;
}

// Brings the conversations up to their targets in small steps, so that source audio can be given
// back between steps instead of being held for the whole round.
void SourceFeed::Impl::submitThrough(const std::vector<std::uint64_t>& targets, CacheSink* sink) {
  std::vector<std::uint64_t>& behind = roundScratch;
  behind.clear();
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    if (conversations[i].submitted < targets[i]) behind.push_back(i);
  }
  if (behind.empty()) return;
  loadSources(conversationKeys(behind), {}, {});
  if (options.cancellation.cancelled()) return;
  std::vector<std::uint64_t>& step = stepScratch;
  // The conversations stepped, one per source.
  std::vector<std::uint64_t>& stepped = steppedScratch;
  while (true) {
    step.assign(conversations.size(), 0);
    stepped.clear();
    bool any = false;
    for (std::uint64_t i = 0; i < conversations.size(); ++i) {
      const Conversation& c = conversations[i];
      step[i] = c.submitted;
      if (c.submitted >= targets[i]) continue;
      any = true;
      // A source that is not loaded and ready gains nothing from stepping, so its remaining
      // requests go in one step.
      if (!loadedAndReady(c.plan->audioKey)) {
        step[i] = targets[i];
        continue;
      }
      const std::int64_t from = c.requestInput[c.submitted].from;
      // One request is taken even if it alone exceeds the step size, so each pass makes progress.
      // More follow while their input ends within kStepInputFrames of the first one's start.
      std::uint64_t k = c.submitted + 1;
      while (k < targets[i] && c.requestInput[k].to - from <= kStepInputFrames) ++k;
      step[i] = k;
      // Conversations on different channels can share a source; listing the source once means it
      // is consumed and mirrored once per step.
      const bool sourceStepped = std::any_of(stepped.begin(), stepped.end(), [&](std::uint64_t other) {
        return conversations[other].plan->audioKey == c.plan->audioKey;
      });
      if (!sourceStepped) stepped.push_back(i);
    }
    if (!any) break;
    submitRound(step, sink);
    // A cancelled submitRound leaves submitted unchanged, so without this return the loop would
    // repeat the same step forever.
    if (options.cancellation.cancelled()) return;
    for (const std::uint64_t i : stepped) {
      const std::string& key = conversations[i].plan->audioKey;
      // This comes after submitRound because the premixing there still reads the frames that are
      // given up here.
      if (loadedAndReady(key)) inputs->consumed(key, keepPoint(key));
      if (sink) mirrorBlocks(key, sink);
    }
  }
}

// Sends one step in a fixed order: load, decode the needed range, premix in parallel, then open
// conversations and send requests one after another. State such as submitted changes only in the
// last part, so a cancel before it leaves the counts as they were.
void SourceFeed::Impl::submitRound(const std::vector<std::uint64_t>& targets, CacheSink* sink) {
  // Its own list: submitThrough's lists stay as they are meanwhile.
  std::vector<std::uint64_t>& round = submitRoundScratch;
  round.clear();
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    if (conversations[i].submitted < targets[i]) round.push_back(i);
  }
  if (round.empty()) return;
  std::vector<SourceInputs::Requests>& requests = requestScratch;
  requests.clear();
  for (const std::uint64_t i : round) requests.push_back({i, conversations[i].submitted, targets[i]});
  loadSources(conversationKeys(round), requests, {});
  for (const std::uint64_t i : round) {
    const Conversation& c = conversations[i];
    Range range{kNoFrame, std::numeric_limits<std::int64_t>::min()};
    for (std::uint64_t k = c.submitted; k < targets[i]; ++k) widen(range, c.requestInput[k].from, c.requestInput[k].to);
    if (range.from < range.to) decodeRange(c.plan->audioKey, range.from, range.to, sink);
  }

  // Each conversation's list gets its room here: the premix threads that fill it must not free.
  std::vector<std::vector<stretch::AudioRequest>>& made = madeScratch;
  for (const std::uint64_t i : round) {
    made[i].clear();
    synth::growKeeping(made[i], targets[i] - conversations[i].submitted, discards->sink());
  }
  const TracedBeats traced = tracedBeats();
  const auto premixStarted = std::chrono::steady_clock::now();
  nextCancelLook = premixStarted + kPremixCancelLooks;
  // The work is divided by conversation, not by request: a premixer keeps its own place, so one
  // thread must make a conversation's requests in order.
  core::parallelFor(
      static_cast<std::int64_t>(round.size()), 1,
      [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) {
          const std::uint64_t i = round[static_cast<std::size_t>(r)];
          Conversation& c = conversations[i];
          core::trace::Scope scope("premix", "conversation", static_cast<std::int64_t>(i), "requests",
                                   static_cast<std::int64_t>(targets[i] - c.submitted));
          if (scope.active()) scope.note(c.readsStems ? schedule::premixName(i) : schedule::conversationName(i));
          for (std::uint64_t k = c.submitted; k < targets[i]; ++k) {
            // A slow drive's reads of a round may take many seconds: a cancel ends them between requests.
            if (premixCancelled()) return;
            stretch::AudioRequest& request = made[i].emplace_back(makeRequest(c, i, k));
            request.recordTaps = isTraced(c, k, traced);
          }
        }
      },
      options.threads);
  stats.premixSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - premixStarted).count();
  // A cancelled round submits nothing: the export ends, and its requests with the feed.
  if (options.cancellation.cancelled()) return;

  for (std::size_t r = 0; r < round.size(); ++r) {
    const std::uint64_t i = round[r];
    Conversation& c = conversations[i];
    const schedule::ConversationPlan& plan = *c.plan;
    const auto id = static_cast<std::int32_t>(i);
    // The pool gets open and setup before the conversation's first request; later rounds skip
    // both.
    if (!c.started) {
      c.started = true;
      detail::labelConversation(id, project, plan.audioKey, i);
      pool->open(id, schedule.options.leadInReads);
      stretch::StretchSetup setup;
      if (plan.sampleRate > 0) setup.sampleRate = static_cast<std::uint32_t>(plan.sampleRate);
      for (const schedule::StretchSegment& segment : plan.segments) {
        setup.beats.push_back({segment.sourceStart, segment.sourceLength, segment.outputStart, segment.outputLength,
                               static_cast<std::int32_t>(static_cast<std::uint32_t>(segment.stretcherOptions)),
                               segment.timeRatio, segment.pitchRatio});
      }
      if (!plan.quality.empty()) setup.mode = plan.quality;
      setup.threadingAlways = true;
      setup.tag1 = plan.kind;
      setup.tag2 = plan.lastRequestNumber;
      pool->setup(id, std::move(setup));
    }
    if (!stretchStarted) stretchStarted = std::chrono::steady_clock::now();
    for (stretch::AudioRequest& request : made[i]) pool->request(id, std::move(request));
    stats.requestsSent += made[i].size();
    // The requests' audio went to the pool: what is left holds no storage.
    made[i].clear();
    // These amounts are taken off again elsewhere: output frames in putReplies, input frames when
    // onReply or a timeout settles the request.
    outputFramesInFlight += c.outputFramesBefore[targets[i]] - c.outputFramesBefore[c.submitted];
    inputFramesPending += c.inputFramesBefore[targets[i]] - c.inputFramesBefore[c.submitted];
    c.submitted = targets[i];
    // makeRequest is not needed again after the last request, so the premixer is freed before the
    // replies are in.
    if (c.submitted == c.requestCount()) c.premixer.reset();
  }
}

// Translates the trace window into beat indices. When tracing is on without a window, on is set
// alone and isTraced accepts every request.
SourceFeed::Impl::TracedBeats SourceFeed::Impl::tracedBeats() const {
  TracedBeats traced;
  if (core::trace::mode() != core::trace::Mode::traceWithTaps || beatCount() <= schedule.beatBase) return traced;
  traced.on = true;
  const std::optional<core::trace::BeatWindow> window = core::trace::window();
  if (!window) return traced;
  const auto firstAtOrAfter = [&](double beat) {
    const double number = std::floor(beat);
    // The window start is rounded down, so 8.5 begins at the first beat numbered 8 or more. The
    // walk stops at the last beat, even if the window lies beyond it.
    std::uint64_t b = schedule.beatBase;
    while (b < lastBeat() && schedule.beat(b).beat < number) ++b;
    return b;
  };
  traced.window = {firstAtOrAfter(window->from), firstAtOrAfter(window->to)};
  return traced;
}

// A request is traced if the window's beats are the first to need it. If the beat before the
// window needs 4 requests and the window's last beat needs 9, requests 4 to 8 are traced.
bool SourceFeed::Impl::isTraced(const Conversation& c, std::uint64_t k, const TracedBeats& traced) const {
  if (!traced.on) return false;
  if (!traced.window) return true;
  const auto [from, through] = *traced.window;
  if (k >= requestsNeeded(c, neededThrough(c, through))) return false;
  // Beat 0 has no beat before it, and from - 1 would wrap to a huge index.
  return from == 0 || k >= requestsNeeded(c, neededThrough(c, from - 1));
}

// Builds the pool's form of request k and moves the premixed audio into it. Must be called once
// per k in rising order, as premixNext is not told which request it makes.
stretch::AudioRequest SourceFeed::Impl::makeRequest(Conversation& c, std::uint64_t, std::uint64_t k) {
  const schedule::ConversationPlan& plan = *c.plan;
  const bool lead = k == 0 && plan.leadRequest.has_value();
  const schedule::StretchRequest& request = lead ? *plan.leadRequest : plan.requests[k];
  stretch::AudioRequest out;
  out.tag1 = static_cast<std::uint32_t>(request.kind);
  out.sequence = request.number;
  out.beat = request.segment;
  out.restart = request.first;
  out.last = request.final;
  if (request.sampleRate > 0) out.sampleRate = static_cast<std::uint32_t>(request.sampleRate);
  out.outputOffset = static_cast<std::uint32_t>(std::max(request.outputFrame, 0));
  out.inputFrames = static_cast<std::uint32_t>(std::max(request.frameCount, 0));
  out.outputEnd = request.runEndFrame;
  out.framesToEnd = request.finalFrames;
  bool complete = true;
  if (c.premixer) {
    try {
      PremixResult input = lead ? c.premixer->premix(request) : c.premixer->premixNext();
      // The result is dropped on purpose: the lead request took the place of request 0, and the
      // premixer has to step past that one or request 1 would get its input.
      if (lead) c.premixer->premixNext();
      complete = input.complete;
      out.inputLeft = std::move(input.left);
      out.inputRight = std::move(input.right);
      out.prerollLeft = std::move(input.prerollLeft);
      out.prerollRight = std::move(input.prerollRight);
    } catch (const std::exception&) {
      complete = false;
    }
  } else {
    complete = false;
  }
  // After a failed premix the channels are filled up with zeros, so the request still carries the
  // number of frames it announces and the output timing holds.
  if (out.inputLeft.size() < out.inputFrames) {
    out.inputLeft.resize(out.inputFrames, 0.0f);
    out.inputRight.resize(out.inputFrames, 0.0f);
  }
  if (!complete) {
    addDiagnostic("stretcher input of " + plan.audioKey + " beat " + std::to_string(request.segment) +
                  " misses source or stem data (silence)");
  }
  return out;
}

// Files one reply under the lock. Audio is appended as it comes, but only a done reply or an error
// settles the request.
void SourceFeed::Impl::onReply(stretch::Reply&& reply) {
  std::lock_guard guard(lock);
  if (reply.conversationId < 0 || static_cast<std::uint64_t>(reply.conversationId) >= conversations.size()) return;
  if (reply.kind == 0) return;
  Conversation& c = conversations[static_cast<std::size_t>(reply.conversationId)];
  // Every request of a finished conversation was answered or given up; its abandon may still be
  // on its way, and a late answer is put nowhere.
  if (c.finished) return;
  // Sequence numbers continue from lastRequestNumber, so with 40 there, sequence 43 is request 2.
  // The range check after this drops numbers that belong to no request of the plan.
  const std::int64_t k = std::int64_t{reply.sequence} - c.plan->lastRequestNumber - 1;
  if (k < 0 || static_cast<std::uint64_t>(k) >= c.requestCount()) return;
  const auto request = static_cast<std::uint64_t>(k);
  if (reply.kind == 1) {
    if (reply.frames > 0) appendOutput(c, request, reply);
    if (!reply.done) {
      replied.notify_all();
      return;
    }
  } else {
    keepDiagnostic("stretcher error on " + c.plan->audioKey + " beat " + std::to_string(reply.beat));
    ++stretcherErrors;
  }
  core::trace::Scope scope("join replies", "conversation", reply.conversationId, "request", k);
  if (scope.active()) {
    scope.note(schedule::conversationName(static_cast<std::uint64_t>(reply.conversationId)));
    const std::uint64_t flow = detail::requestFlowId(reply.conversationId, reply.sequence);
    scope.flowEnd("stretch reply", flow);
    scope.flowStart("stretch block", flow);
  }
  // The blocks must be in requestBlocks before the state says answered, because putReplies
  // collects them on the strength of that state.
  flushPending(c);
  // A request given up by waitForReplies already had its frames taken off; counting a late answer
  // again would make the budget look emptier than it is.
  if (c.replyState[request] == 0) {
    inputFramesPending -= c.inputFramesBefore[request + 1] - c.inputFramesBefore[request];
    noteStretchDone(c, request);
  }
  c.replyState[request] = 1;
  replied.notify_all();
}

void SourceFeed::Impl::noteStretchDone(const Conversation& c, std::uint64_t request) {
  stretchDoneFrames += c.outputFramesBefore[request + 1] - c.outputFramesBefore[request];
  if (stretchDoneFrames >= stretchTotalFrames) stretchEnded = std::chrono::steady_clock::now();
}

// Gathers small replies into larger blocks. Pending audio always belongs to one request and one
// unbroken stretch of output.
void SourceFeed::Impl::appendOutput(Conversation& c, std::uint64_t request, stretch::Reply& reply) {
  const auto frames = static_cast<std::size_t>(reply.frames);
  const std::size_t count = std::min({frames, reply.left.size(), reply.right.size()});
  if (count == 0) return;
  // With 512 samples pending from 1000, only a reply at 1512 for the same request continues them.
  // Anything else closes the block first, or its samples would land at wrong positions.
  if (!c.pendingLeft.empty() &&
      (request != c.pendingRequest ||
       reply.outputOffset != c.pendingStart + static_cast<std::int64_t>(c.pendingLeft.size()))) {
    flushPending(c);
  }
  if (c.pendingLeft.empty()) {
    c.pendingRequest = request;
    c.pendingStart = reply.outputOffset;
    if (options.coalesceReplies) {
      c.pendingLeft.reserve(kPendingReserve);
      c.pendingRight.reserve(kPendingReserve);
    }
  }
  c.pendingLeft.insert(c.pendingLeft.end(), reply.left.begin(), reply.left.begin() + static_cast<std::ptrdiff_t>(count));
  c.pendingRight.insert(c.pendingRight.end(), reply.right.begin(), reply.right.begin() + static_cast<std::ptrdiff_t>(count));
  // The account follows the capacity, as the reserved room takes memory before it is filled.
  const std::uint64_t bytes = (c.pendingLeft.capacity() + c.pendingRight.capacity()) * sizeof(float);
  if (c.pendingAccount.active()) {
    c.pendingAccount.resize(bytes);
  } else {
    c.pendingAccount = core::memory::Account(core::memory::Category::stretchPending, core::memory::Kind::heap, bytes, c.owner);
  }
  if (!options.coalesceReplies || c.pendingLeft.size() >= kCoalescedSamples) flushPending(c);
}

// Turns the pending samples into a shared block of the request they came from. Does nothing when
// none are pending, so callers need not check.
void SourceFeed::Impl::flushPending(Conversation& c) {
  if (c.pendingLeft.empty()) return;
  c.pendingLeft.shrink_to_fit();
  c.pendingRight.shrink_to_fit();
  OutputBlock block;
  block.start = c.pendingStart;
  block.left = core::memory::share(std::move(c.pendingLeft), core::memory::Category::stretchPending, c.owner);
  block.right = core::memory::share(std::move(c.pendingRight), core::memory::Category::stretchPending, c.owner);
  c.requestBlocks[c.pendingRequest].push_back(std::move(block));
  // A moved-from vector has no promised content; setting both empty keeps the emptiness test in
  // appendOutput reliable.
  c.pendingLeft = {};
  c.pendingRight = {};
  c.pendingAccount.release();
}

// Asks whether the export was cancelled without making premix threads queue up for the answer. A
// yes is stored in the shared token, which the other threads and submitRound's later check then
// see.
bool SourceFeed::Impl::premixCancelled() {
  if (options.cancellation.cancelled()) return true;
  if (!options.cancelled) return false;
  // One premix thread asks the export's test at a time, and only now and then: a round that is
  // done within the first look asks nothing.
  std::unique_lock guard(cancelLookLock, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextCancelLook) return false;
  nextCancelLook = now + kPremixCancelLooks;
  if (!options.cancelled()) return false;
  options.cancellation.cancel();
  return true;
}

// Waits until each request below its target is settled. The caller must hold the lock through
// guard; it is released only while sleeping. Returns false only for a cancel, since a timeout
// settles its requests and lets the render go on.
bool SourceFeed::Impl::waitForReplies(std::unique_lock<std::mutex>& guard, std::uint64_t beat,
                                      const std::vector<std::uint64_t>& targets) {
  core::trace::Scope scope("feed wait", "beat", core::saturatingCast<std::int64_t>(beat));
  if (scope.active()) noteFirstWaiting(scope, targets);
  const auto started = std::chrono::steady_clock::now();
  const auto timeout = std::chrono::duration<double>(options.replyTimeoutSeconds);
  bool finished = true;
  for (std::uint64_t i = 0; i < conversations.size() && finished; ++i) {
    Conversation& c = conversations[i];
    const auto waiting = [&] {
      for (std::uint64_t k = c.putThrough; k < targets[i]; ++k) {
        if (c.replyState[k] == 0) return true;
      }
      return false;
    };
    // The timeout runs for each conversation from the start of its own wait, and replies that
    // arrive meanwhile do not extend it.
    const auto began = std::chrono::steady_clock::now();
    while (waiting()) {
      // The short wait lets a cancel or a timeout be noticed even if no reply ever wakes this
      // thread.
      replied.wait_for(guard, std::chrono::milliseconds(20));
      if (cancelRequested()) {
        finished = false;
        break;
      }
      if (waiting() && std::chrono::steady_clock::now() - began >= timeout) {
        keepDiagnostic("stretcher for " + c.plan->audioKey + " stopped replying");
        // Audio that came before the replies stopped is kept as a block, so it can still be put.
        flushPending(c);
        for (std::uint64_t k = c.putThrough; k < targets[i]; ++k) {
          if (c.replyState[k] != 0) continue;
          c.replyState[k] = 2;
          inputFramesPending -= c.inputFramesBefore[k + 1] - c.inputFramesBefore[k];
          noteStretchDone(c, k);
          ++stats.givenUpRequests;
        }
        break;
      }
    }
  }
  stats.waitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return finished;
}

// Labels the wait with the first unsettled request in conversation order, the one the wait loop
// stops at first.
void SourceFeed::Impl::noteFirstWaiting(core::trace::Scope& scope, const std::vector<std::uint64_t>& targets) const {
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    const Conversation& c = conversations[i];
    for (std::uint64_t k = c.putThrough; k < targets[i]; ++k) {
      if (c.replyState[k] != 0) continue;
      scope.note(schedule::conversationName(i));
      if (core::trace::mode() == core::trace::Mode::traceWithTaps) {
        std::string args;
        core::appendJsonInteger(args, "conversation", static_cast<std::int64_t>(i));
        core::appendJsonString(args, "clip", core::trace::keyLabel("conversation " + std::to_string(i)));
        core::appendJsonInteger(args, "request", static_cast<std::int64_t>(k));
        core::appendJsonInteger(args, "stretchBeat", c.plan->requests[k].segment);
        scope.arg(args);
      }
      return;
    }
  }
}

// Hands the blocks of settled requests to the sink in request order and records which output
// exists. Call it after waitForReplies with the same targets: putThrough moves past each request
// here, and blocks filed later are not collected.
void SourceFeed::Impl::putReplies(const std::vector<std::uint64_t>& targets, CacheSink* sink) {
  core::trace::Scope scope("put replies");
  for (Conversation& c : conversations) {
    const std::uint64_t target = targets[static_cast<std::size_t>(&c - conversations.data())];
    if (c.putThrough >= target) continue;
    const schedule::ConversationPlan& plan = *c.plan;
    if (scope.active()) {
      const auto id = static_cast<std::int32_t>(&c - conversations.data());
      for (std::uint64_t k = c.putThrough; k < target; ++k) {
        // Only answered requests had a flow started for them in onReply; given-up ones have none
        // to end.
        if (c.replyState[k] != 1) continue;
        const std::int32_t number = k == 0 && plan.leadRequest ? plan.leadRequest->number : plan.requests[k].number;
        scope.flowEnd("stretch block", detail::requestFlowId(id, number));
      }
    }
    if (!c.channelDeclared && sink) {
      sink->setDuration(plan.audioKey, plan.channel, plan.endSeconds);
      c.channelDeclared = true;
    }
    for (std::uint64_t k = c.putThrough; k < target; ++k) {
      const std::uint64_t run = c.requestRun[k];
      for (OutputBlock& block : c.requestBlocks[k]) {
        const auto frames = static_cast<std::int64_t>(block.left->size());
        const std::int64_t end = block.start + frames;
        // The memory moves to the cache's category while the block still holds its pointers, which
        // the put below moves away.
        core::memory::recategorize(block.left, core::memory::Category::stretchPending, core::memory::Category::streamCache);
        core::memory::recategorize(block.right, core::memory::Category::stretchPending, core::memory::Category::streamCache);
        if (sink) sink->putShared(plan.audioKey, plan.channel, block.start, frames, std::move(block.left), std::move(block.right));
        // Keeps cached as separate ranges, start to end, joining those that touch. With 0-100 and
        // 200-300 held, a block 100-200 first extends the former to 200, and the loop below then
        // takes in the latter, leaving 0-300.
        auto next = c.cached.upper_bound(block.start);
        if (next != c.cached.begin() && std::prev(next)->second >= block.start) {
          --next;
          next->second = std::max(next->second, end);
        } else {
          next = c.cached.emplace(block.start, end).first;
        }
        for (auto after = std::next(next); after != c.cached.end() && after->first <= next->second;) {
          next->second = std::max(next->second, after->second);
          // The iterator moves on before its old entry is extracted, which would otherwise
          // invalidate it.
          const auto merged = after++;
          synth::discard(discards->sink(), c.cached.extract(merged));
        }
        c.putBlocks.push_back({block.start, end});
        if (!c.runs.empty()) c.runDelivered[run] = std::max(c.runDelivered[run], end);
        ++stats.blocksPut;
      }
      // The run ends here if no request follows or the next one starts a new run. Only now is its
      // real length known, which can be less than planned.
      if (!c.runs.empty() && (k + 1 == c.requestCount() || plan.requests[k + 1].first)) {
        c.runComplete[run] = c.runDelivered[run];
      }
      // The reply thread made the list; it is freed off this thread, and the request keeps none.
      synth::discard(discards->sink(), std::exchange(c.requestBlocks[k], {}));
    }
    outputFramesInFlight -= c.outputFramesBefore[target] - c.outputFramesBefore[c.putThrough];
    c.putThrough = target;
  }
}

// Picks conversations whose requests were all sent and settled, given-up ones included. Marking
// them finished makes onReply ignore late answers and frees a place in roundCost; each id is
// reported once.
void SourceFeed::Impl::collectFinished(std::vector<std::int32_t>& ids) {
  ids.clear();
  for (std::uint64_t i = 0; i < conversations.size(); ++i) {
    Conversation& c = conversations[i];
    if (!c.started || c.finished || c.submitted < c.requestCount()) continue;
    if (std::find(c.replyState.begin(), c.replyState.end(), 0) != c.replyState.end()) continue;
    c.finished = true;
    ids.push_back(static_cast<std::int32_t>(i));
  }
}

// Checks each beat once, in order, that the output its notes read has been put. It must run after
// putReplies for those beats, and it only counts and reports.
void SourceFeed::Impl::checkCoverage(std::uint64_t through) {
  for (; nextCoverageBeat <= through && nextCoverageBeat < beatCount(); ++nextCoverageBeat) {
    const schedule::BeatPlan& plan = schedule.beat(nextCoverageBeat);
    const std::uint64_t end = std::min(plan.firstNote + plan.noteCount, schedule.plannedNotes());
    for (std::uint64_t n = plan.firstNote; n < end; ++n) {
      const schedule::ScheduledNote& note = schedule.note(n);
      if (note.channel == 0 || note.clipSource >= schedule.clipSources.size()) continue;
      const schedule::ClipSource& clip = schedule.clipSources[note.clipSource];
      if (!clip.conversation || *clip.conversation >= conversations.size() || note.channel != clip.channel) continue;
      const Conversation& c = conversations[*clip.conversation];
      const double rate = clip.sampleRate;
      const std::int64_t from = detail::floorFrames(rate * note.sourcePosition);
      const std::int64_t to =
          detail::ceilFrames((note.releaseAt - note.start + note.sourcePosition + note.releaseLength) * rate);
      Range test{from, to};
      // Only the first run that overlaps the note is tested. A note touching no run is tested over
      // its whole range.
      for (std::uint64_t r = 0; r < c.runs.size(); ++r) {
        const Range& run = c.runs[r];
        if (run.to <= from || run.from >= to) continue;
        const std::int64_t complete = c.runComplete[r];
        test.from = std::max(from, run.from);
        // A run whose end was not yet put, or that reached far enough, must cover the note fully.
        // If a note reads 1000-5000 of a run 0-6000 that ended at 4000, only 1000-4000 is tested
        // and counted as partial.
        if (complete == -1 || complete >= std::min(run.to, to)) {
          test.to = std::min(run.to, to);
        } else {
          test.to = std::max(test.from, complete);
          ++stats.partialCoverage;
        }
        break;
      }
      bool covered = test.from >= test.to;
      if (!covered) {
        // As putReplies joins touching ranges, a covered read lies within a single entry, and
        // looking at the one starting at or before it is enough.
        auto holding = c.cached.upper_bound(test.from);
        covered = holding != c.cached.begin() && std::prev(holding)->second >= test.to;
      }
      if (covered) continue;
      ++stats.coverageMisses;
      if (stats.coverageMisses <= kReportedCoverageMisses) {
        addDiagnostic("beat " + std::to_string(nextCoverageBeat) + ": a note on " + c.plan->audioKey + " channel " +
                      std::to_string(c.plan->channel) + " reads stretched output that is not in the cache");
      }
    }
  }
}

// Gives back output that no note after the cutoff time reads. A whole channel is reset once its
// last use has passed and all its replies were put, since a later put would fill it again. Needs a
// sink.
void SourceFeed::Impl::releaseOutput(double cutoff, CacheSink* sink) {
  for (Conversation& c : conversations) {
    const schedule::ConversationPlan& plan = *c.plan;
    if (!c.dropped && c.lastUse >= 0 && c.lastUse < cutoff && c.putThrough == c.requestCount()) {
      sink->resetChannel(plan.audioKey, plan.channel);
      c.dropped = true;
      c.putBlocks.clear();
    }
    // The notes' entries past the cutoff are freed off this thread.
    while (!c.liveReads.empty() && c.liveReads.begin()->first < cutoff) {
      // The frame is looked up through the first entry of liveReads, so it has to go before that
      // entry does.
      synth::discard(discards->sink(), c.liveFrames.extract(c.liveFrames.find(c.liveReads.begin()->second)));
      synth::discard(discards->sink(), c.liveReads.extract(c.liveReads.begin()));
    }
    // With the lowest live frame at 5000, blocks 0-3000 and 3000-5000 go and 5000-8000 stays.
    // Without live notes every block goes. Blocks leave in the order they were put, so one still
    // needed holds back those behind it.
    const std::int64_t keep = c.liveFrames.empty() ? kNoFrame : *c.liveFrames.begin();
    while (!c.putBlocks.empty() && c.putBlocks.front().to <= keep) {
      sink->releaseBlocks(plan.audioKey, plan.channel, c.putBlocks.front().from);
      c.putBlocks.pop_front();
    }
  }
}

}  // namespace tessaro::audio_engine::render
