// The live feed's replies, stalls and restarts, the collection into sink commands, finish and the
// reports.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/memory/memory_account.h"
#include "engine/core/threads/thread_names.h"
#include "engine/render/shared/feed_frames.h"
#include "engine/render/live/live_feed_impl.h"
#include "engine/render/scratch/scratch_planning.h"
#include "engine/synth/i_stream_cache.h"

namespace tessaro::audio_engine::render {

namespace {

// The reserve lies 8192 frames above the flush mark, so a buffer just under the mark still takes a
// reply without growing: 16383 staged frames plus 8193 more make exactly 24576.
constexpr std::size_t kStagingReserve = 24576;
constexpr std::size_t kStagingFlush = 16384;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether the windows (start -> end) hold every frame from first to end - 1.
bool coversWhole(const std::map<std::int64_t, std::int64_t>& windows, std::int64_t first, std::int64_t end) {
  // Starts at the last window beginning at or before first and walks on while the next one touches
  // or overlaps what is reached. With 0->100 and 100->250, the range 50 to 200 is covered; with
  // 0->100 and 120->250 the walk stops at 100 and the answer is false.
  auto it = windows.upper_bound(first);
  if (it == windows.begin()) return false;
  --it;
  std::int64_t reached = first;
  for (; it != windows.end() && it->first <= reached; ++it) {
    reached = std::max(reached, it->second);
    if (reached >= end) return true;
  }
  return false;
}

}  // namespace

// Runs the commands strictly in the order they were queued, which callers rely on: a channel is
// moved to its backup before the new blocks are put on it. Put blocks are moved out of the
// commands, so a list can be replayed once only; clearing it is left to the caller.
void replay(CacheSink& sink, std::vector<LiveFeed::Impl::Command>& commands) {
  using Command = LiveFeed::Impl::Command;
  for (Command& c : commands) {
    switch (c.kind) {
      case Command::setDuration: sink.setDuration(c.key, c.channel, c.seconds); break;
      case Command::putBlock:
        core::memory::recategorize(c.left, core::memory::Category::stretchPending, core::memory::Category::streamCache);
        core::memory::recategorize(c.right, core::memory::Category::stretchPending, core::memory::Category::streamCache);
        sink.putShared(c.key, c.channel, c.start, c.frames, std::move(c.left), std::move(c.right)); break;
      case Command::dropBlock: sink.dropBlocks(c.key, c.channel, c.start); break;
      case Command::resetChannel: sink.resetChannel(c.key, c.channel); break;
      case Command::moveToBackup: sink.moveToBackup(c.key, c.channel); break;
      case Command::setSampleRate: sink.setSampleRate(c.key, c.rate); break;
    }
  }
}

// Returns false only for an id that has no route here. A reply that is known but of no use (an id
// the conversation no longer has, kind 0, a sequence out of range) is swallowed with true.
// Everything it changes is guarded by the feed's lock.
bool LiveFeed::Impl::onReply(const stretch::Reply& reply) {
  std::lock_guard guard(lock);
  const auto found = routes.find(reply.conversationId);
  if (found == routes.end()) return false;
  Conversation& c = *found->second;
  if (reply.conversationId != c.stretcherId || reply.kind == 0) return true;
  // Request 0 has the sequence firstSequence + 1. With firstSequence 40, sequence 41 is request 0
  // and 45 is request 4, while 40 gives -1 and is ignored.
  const std::int64_t b = std::int64_t{reply.sequence} - c.firstSequence - 1;
  if (b < 0 || static_cast<std::uint64_t>(b) >= c.requestCount()) return true;
  const auto k = static_cast<std::uint64_t>(b);
  c.lastActivity = nowNs();
  // An error completes the request all the same, with whatever audio had arrived. Otherwise ready
  // could never move past it and the later requests of the conversation would never be put.
  if (reply.kind != 1) {
    addDiagnostic("stretcher error on " + c.lane->audioKey + " beat " + std::to_string(reply.beat));
    completeRequest(c, k);
    return true;
  }
  // One reply may bring the last frames and done together, so the frames are staged first and the
  // flush in completeRequest takes them along.
  if (reply.frames > 0) stage(c, k, reply);
  if (reply.done) completeRequest(c, k);
  return true;
}

// Joins replies that follow one another into larger blocks. With 512 frames staged from 1000, a
// reply for the same request at 1512 is appended; one at 1600, or for another request, first
// flushes what is staged, so a block never holds a gap or two requests.
void LiveFeed::Impl::stage(Conversation& c, std::uint64_t k, const stretch::Reply& reply) {
  const std::size_t count =
      std::min({static_cast<std::size_t>(reply.frames), reply.left.size(), reply.right.size()});
  if (count == 0) return;
  if (!c.stagingLeft.empty() &&
      (c.stagingRequest != k ||
       reply.outputOffset != c.stagingStart + static_cast<std::int64_t>(c.stagingLeft.size()))) {
    flushStaging(c);
  }
  if (c.stagingLeft.empty()) {
    c.stagingRequest = k;
    c.stagingStart = reply.outputOffset;
    if (options.coalesceReplies) {
      c.stagingLeft.reserve(kStagingReserve);
      c.stagingRight.reserve(kStagingReserve);
    }
  }
  c.stagingLeft.insert(c.stagingLeft.end(), reply.left.begin(), reply.left.begin() + static_cast<std::ptrdiff_t>(count));
  c.stagingRight.insert(c.stagingRight.end(), reply.right.begin(), reply.right.begin() + static_cast<std::ptrdiff_t>(count));
  // Counts capacity rather than size, since the reserve is held from the first reply on: at least
  // 2 x 24576 floats when replies are coalesced.
  const std::uint64_t bytes = (c.stagingLeft.capacity() + c.stagingRight.capacity()) * sizeof(float);
  if (c.stagingAccount.active()) {
    c.stagingAccount.resize(bytes);
  } else {
    c.stagingAccount = core::memory::Account(core::memory::Category::stretchPending, core::memory::Kind::heap, bytes, c.owner);
  }
  if (!options.coalesceReplies || c.stagingLeft.size() >= kStagingFlush) flushStaging(c);
}

// Turns the staged frames into one shared block, filed under the request they were staged for,
// which need not be the one that caused the flush. The spare reserve is given back first, as a
// block may live long after it was put. The vectors are then set anew because empty staging is the
// sign that nothing waits.
void LiveFeed::Impl::flushStaging(Conversation& c) {
  if (c.stagingLeft.empty()) return;
  c.stagingLeft.shrink_to_fit();
  c.stagingRight.shrink_to_fit();
  OutputBlock block;
  block.start = c.stagingStart;
  block.left = core::memory::share(std::move(c.stagingLeft), core::memory::Category::stretchPending, c.owner);
  block.right = core::memory::share(std::move(c.stagingRight), core::memory::Category::stretchPending, c.owner);
  c.output[c.stagingRequest].push_back(std::move(block));
  c.stagingLeft = {};
  c.stagingRight = {};
  c.stagingAccount.release();
}

// The flush comes before the done mark: collectInto takes the output of a request marked done and
// moves on, so frames flushed later would be left behind. The request also leaves inFlight here,
// which keeps a restart from sending it again.
void LiveFeed::Impl::completeRequest(Conversation& c, std::uint64_t k) {
  flushStaging(c);
  c.done[k] = 1;
  c.inFlight.erase(k);
  wake.notify_all();
  // A new stretcher's first audio is collected at once, not at the next render block: a splice
  // lies further off by twice the time that first audio took.
  if (c.firstPutAwaited && k == c.ready) {
    collectCalls.fetch_add(1, std::memory_order_release);
    collectCalls.notify_one();
  }
}

// The order of the tests decides which state wins: stalled before input missing, input missing
// before late. Say 5 are needed, 3 are ready and the deadline of request 3 has passed: with the
// last reply 5 s ago and stallSeconds 4 this is 4, given requests in flight and restarts left;
// with the last reply 2 s ago it is 3.
std::int32_t LiveFeed::Impl::statusOf(const Conversation& c, std::int64_t now) const {
  if (c.needed == 0 || c.closed) return 0;
  if (c.ready >= c.needed) return 1;
  const std::int64_t deadline = c.ready < c.deadlines.size() ? c.deadlines[c.ready] : kNoDeadline;
  const auto stall = core::saturatingCast<std::int64_t>(options.stallSeconds * 1e9);
  // Silence alone is no stall: the stretcher must be open, owe a reply and be past a real
  // deadline. Once maxRestarts is used up the conversation falls through to the states below, so
  // it is not restarted without end.
  if (c.opened && c.lastActivity != 0 && now - c.lastActivity > stall && deadline != kNoDeadline && now >= deadline &&
      !c.inFlight.empty() && c.restarts < options.maxRestarts) {
    return 4;
  }
  if (c.inputMissing && c.nextPremix < c.needed) return 5;
  if (deadline != kNoDeadline && now >= deadline) return 3;
  return 2;
}

// Retired conversations are looked at too, since they can still have requests in flight whose
// audio is to be put.
void LiveFeed::Impl::checkStalls(std::int64_t now) {
  for (const auto* list : {&conversations, &retired}) {
    for (const auto& c : *list) {
      if (statusOf(*c, now) == 4) restart(*c, now);
    }
  }
}

// Replaces the stretcher under a new id and sends it again what was in flight; requests already
// done keep their output. The old route goes at the end, after which onReply no longer knows the
// old id. Needs the feed's lock, so the restart is only noted here and reportRestarts makes the
// callback later.
void LiveFeed::Impl::restart(Conversation& c, std::int64_t now) {
  const std::int32_t old = c.stretcherId;
  c.stretcherId = stretchers->newConversation(route);
  routes[c.stretcherId] = owning(c);
  ++c.restarts;
  ++counters.restarts;
  if (options.onRestart) restartsToReport.emplace_back(c.restarts, counters.restarts);
  // Frames staged or filed for unfinished requests are thrown away, because the new stretcher
  // delivers those requests from their beginning and the frames would otherwise be put twice.
  c.stagingLeft.clear();
  c.stagingRight.clear();
  c.stagingAccount.release();
  std::vector<stretch::AudioRequest> copies;
  for (auto& [k, request] : c.inFlight) {
    std::vector<OutputBlock>().swap(c.output[k]);
    copies.push_back(request);
    // Only the first copy carries the restart flag. With three requests in flight the flags become
    // true, false, false, whatever the stored requests had.
    copies.back().restart = copies.size() == 1;
  }
  // Counts as activity, so the new stretcher has the full stallSeconds before it can be found
  // stalled itself.
  c.lastActivity = now;
  addDiagnostic("stretcher for " + c.lane->audioKey + " stopped replying; restarted at beat " +
                std::to_string(copies.empty() ? -1 : copies.front().beat));
  openStretcher(c);
  for (stretch::AudioRequest& copy : copies) pool->request(c.stretcherId, std::move(copy));
  routes.erase(old);
  queueClose(old);
}

// Makes one collection pass under the feed's lock and only appends commands; the sink is not
// touched here. Sources come first, then stretched blocks, then scratches, and the release last,
// so that it judges by what this pass has put. After finish it does nothing.
void LiveFeed::Impl::collectInto(std::vector<Command>& commands, double playSeconds) {
  if (finished) return;
  // Every channel of a source plays at the rate it was decoded at, told before any of its blocks.
  if (ratesPending) {
    ratesPending = false;
    for (auto& [key, source] : sources) {
      if (source.rateDeclared) continue;
      source.rateDeclared = true;
      Command declared{Command::setSampleRate, key, 0, 0, 0, 0, nullptr, nullptr};
      declared.rate = source.sampleRate;
      commands.push_back(std::move(declared));
    }
  }
  const std::int64_t now = nowNs();
  checkStalls(now);
  lastCollected = beatIndexAt(playSeconds);
  // Asks for the reads of the beats from the play to the wanted one, with a deadline on the steady
  // clock. At play second 10 a beat at 12.5 is due 2.5e9 ns from now; a beat already begun is due
  // at once rather than in the past.
  if (wantedThrough && !sched().beats.empty()) {
    for (std::uint64_t b = lastCollected; b <= *wantedThrough && b < sched().beats.size(); ++b) {
      const double ahead = std::max(0.0, sched().beats[b].renderTime - playSeconds);
      requestBeatReads(b, now + core::saturatingCast<std::int64_t>(ahead * 1e9));
    }
  }
  for (const auto& c : conversations) {
    if (!c->inputMissing) continue;
    for (std::uint64_t k = c->nextPremix; k < std::min(c->wanted, c->requestCount()); ++k) {
      requestInputs(*c, k, c->deadlines[k]);
    }
  }
  for (AudioCache::DecodedWindow& window : cache->collectDecoded(cacheClient)) {
    FeedSource& source = sources[window.key];
    if (!source.announced) {
      source.announced = true;
      commands.push_back({Command::setDuration, window.key, 0, 0, 0, source.endSeconds, nullptr, nullptr});
    }
    if (window.generation != source.generation) {
      // The windows of a source added again may be framed otherwise than the earlier ones (a
      // version at another rate): the earlier ones go together, so that no read joins the two.
      if (source.generation != 0) {
        // A source keeps one earlier generation: the one before it goes rather than age on the
        // older backups, which nothing tracks for it.
        for (const auto& [start, end] : source.backupWindows) {
          commands.push_back({Command::dropBlock, window.key, synth::kBackupChannelOffset, start, 0, 0, nullptr, nullptr});
        }
        commands.push_back({Command::moveToBackup, window.key, 0, 0, 0, 0, nullptr, nullptr});
        source.backupWindows = std::exchange(source.putWindows, {});
      }
      source.generation = window.generation;
    }
    source.putWindows[window.start] = window.start + window.frames;
    commands.push_back({Command::putBlock, window.key, 0, window.start, window.frames, 0, std::move(window.left),
                        std::move(window.right)});
    ++counters.sourceBlocks;
  }
  for (auto& [key, source] : sources) {
    // A backup window is read no more once the new generation's windows cover it whole and the
    // second before it: a read is served whole from the channel or whole from its backup, never
    // joined, so one that begins below the new generation's first frame and ends in a dropped window
    // would find neither whole, and a play that waits for its audio would wait for ever. No read of
    // a note is that long (the render's check of a note's frames reads twelve blocks at most).
    const auto lead = static_cast<std::int64_t>(std::ceil(source.sampleRate));
    // At a rate of 48000, the backup window 96000 to 144000 goes once the new windows hold 48000
    // to 144000 without a gap. One starting at 24000 has less than a second before it, so it needs
    // cover from frame 0.
    for (auto it = source.backupWindows.begin(); it != source.backupWindows.end();) {
      if (!coversWhole(source.putWindows, std::max<std::int64_t>(it->first - lead, 0), it->second)) {
        ++it;
        continue;
      }
      commands.push_back({Command::dropBlock, key, synth::kBackupChannelOffset, it->first, 0, 0, nullptr, nullptr});
      it = source.backupWindows.erase(it);
      ++counters.released;
    }
  }
  // Puts finished requests strictly in order and stops at the first unfinished one. With done 1,
  // 1, 0, 1 and ready at 0, ready becomes 2 and request 3 waits although its audio is there.
  // limit() bounds how far a conversation may put.
  for (const auto& c : serving()) {
    while (c->ready < c->limit() && c->done[c->ready] != 0) {
      if (!c->channelAnnounced) {
        c->channelAnnounced = true;
        commands.push_back({Command::setDuration, c->lane->audioKey, c->channel, 0, 0, c->lane->endSeconds, nullptr, nullptr});
      }
      for (OutputBlock& block : c->output[c->ready]) {
        const auto frames = static_cast<std::int64_t>(block.left->size());
        // Kept in put so that the block can be dropped by its start later. This copy and those of
        // the hand-overs share the buffers and must be taken before the command for the own
        // channel moves them away.
        c->put.push_back(block);
        c->addPutRange(block.start, block.start + frames);
        // Blocks are also put on the channel of each hand-over, up to the later of its two bounds.
        // With limit 48000 and fromFrame 50000, a block starting at 49000 is still copied, and
        // copied whole; one starting at 50000 is not.
        for (const HandOver& record : c->handOvers) {
          if (block.start >= std::max(record.limit, record.fromFrame)) continue;
          commands.push_back({Command::putBlock, c->lane->audioKey, record.channel, block.start, frames, 0, block.left,
                              block.right});
        }
        commands.push_back({Command::putBlock, c->lane->audioKey, c->channel, block.start, frames, 0,
                            std::move(block.left), std::move(block.right)});
        ++counters.stretchedBlocks;
      }
      std::vector<OutputBlock>().swap(c->output[c->ready]);
      ++c->ready;
      // The first finished request counts as the start even if it brought no frames. When the last
      // awaited conversation gets here, startSeconds becomes the time since startsSince.
      if (c->firstPutAwaited) {
        c->firstPutAwaited = false;
        if (startsAwaited > 0 && --startsAwaited == 0) startSeconds = static_cast<double>(now - startsSince) / 1e9;
      }
    }
  }
  for (const auto& s : scratches) {
    // A passage marked for another render goes back to the workers only when every stem read it
    // makes is ready. Until then the audio it has is put as it is; once sent back it is skipped
    // here until it is done again.
    if (s->done && s->rerenderOnStems && !s->channelEnded) {
      bool present = true;
      for (const StemRead& read : scratchStemReads(s->job)) {
        present = present && cache->stemsReady(read.sourceKey, read.stem, read.firstFrame, read.firstFrame + read.frames);
      }
      if (present) {
        s->done = false;
        s->rerenderOnStems = false;
        wake.notify_all();
        continue;
      }
    }
    if (!s->done || !s->hasAudio || !s->left || s->channelEnded) continue;
    const auto frames = static_cast<std::int64_t>(s->left->size());
    // A channel taken over from a retired passage keeps that passage's audio in its backup.
    if (!s->channelContinues) {
      commands.push_back({Command::resetChannel, s->job.sourceKey, s->job.channel, 0, 0, 0, nullptr, nullptr});
    }
    if (frames > 0) {
      commands.push_back(
          {Command::putBlock, s->job.sourceKey, s->job.channel, s->firstFrame, frames, 0, s->left, s->right});
    }
    // The end counts from the start of the source, not from the passage: first frame 44100 and
    // 22050 frames at 44100 give 1.5 s. A render without frames gets here too and is announced, so
    // readiness stops waiting for it.
    commands.push_back({Command::setDuration, s->job.sourceKey, s->job.channel, 0, 0,
                        static_cast<double>(s->firstFrame + frames) / s->job.sampleRate, nullptr, nullptr});
    s->channelAnnounced = true;
    s->hasAudio = false;  // put once
    ++counters.scratchBlocks;
  }
  double behind = 0;
  const auto& beats = sched().beats;
  if (!beats.empty()) {
    // Adds up the lengths of the beats behind the play, taking the final length where there is
    // one. Near the start beat 0 is counted again: from beat 2 with keepBehindBeats 4 the beats
    // are 1, 0, 0, 0. The release second then lies before the start and keeps everything that was
    // played.
    for (std::int64_t k = 1; k <= options.keepBehindBeats; ++k) {
      const std::int64_t at = std::clamp<std::int64_t>(static_cast<std::int64_t>(lastCollected) - k, 0,
                                                       static_cast<std::int64_t>(beats.size()) - 1);
      behind += beats[static_cast<std::size_t>(at)].finalBeatSeconds > 0 ? beats[static_cast<std::size_t>(at)].finalBeatSeconds
                                                                          : beats[static_cast<std::size_t>(at)].beatSeconds;
    }
  }
  double want = playSeconds + options.lookaheadSeconds;
  if (wantedThrough && *wantedThrough < beats.size()) {
    const schedule::BeatPlan& last = beats[*wantedThrough];
    want = std::max(want, last.renderTime + last.beatSeconds);
  }
  releasePassed(commands, playSeconds - behind, want, playSeconds);
}

// Keeps everything from the lowest first frame of a span not yet passed. If the only such span
// starts at frame 441000, a block ending at 441000 goes and one from 430000 to 446000 stays. With
// no span left all blocks go. Blocks are taken from the front, and the first one to keep ends the
// walk.
void LiveFeed::Impl::dropPassedBlocks(Conversation& c, std::vector<Command>& commands, double releaseSeconds) {
  std::int64_t keep = std::numeric_limits<std::int64_t>::max();
  for (const Span& span : c.spans.spans) {
    if (span.end >= releaseSeconds) keep = std::min(keep, span.firstFrame);
  }
  while (!c.put.empty() && c.put.front().end() <= keep) {
    commands.push_back({Command::dropBlock, c.lane->audioKey, c.channel, c.put.front().start, 0, 0, nullptr, nullptr});
    c.put.pop_front();
    ++counters.released;
  }
}

// Works with two limits: releaseSeconds lies the kept beats behind the play and holds for current
// conversations, scratches and sources, while retired conversations are let go as soon as
// playSeconds has passed them, unless they are lent.
void LiveFeed::Impl::releasePassed(std::vector<Command>& commands, double releaseSeconds, double wantSeconds,
                                   double playSeconds) {
  for (const auto& c : conversations) {
    if (c->channelEnded) continue;
    if (c->closed && c->spans.latestEnd < releaseSeconds) {
      if (c->channelAnnounced) commands.push_back({Command::resetChannel, c->lane->audioKey, c->channel, 0, 0, 0, nullptr, nullptr});
      c->put.clear();
      c->channelEnded = true;
      ++counters.released;
      continue;
    }
    dropPassedBlocks(*c, commands, releaseSeconds);
  }
  for (const auto& s : scratches) {
    if (!s->channelOpen() || s->rendering) continue;
    if (s->spans.latestEnd >= releaseSeconds) continue;
    commands.push_back({Command::resetChannel, s->job.sourceKey, s->job.channel, 0, 0, 0, nullptr, nullptr});
    s->channelEnded = true;
    ++counters.released;
  }
  for (auto it = retiredScratches.begin(); it != retiredScratches.end();) {
    Scratch& s = **it;
    if (s.rendering) {
      ++it;
      continue;
    }
    // A retired passage with an open channel waits until it has been passed and is then reset. One
    // without an open channel has nothing in the sink to clear and goes at once, but never while
    // it is rendering.
    const bool passed = s.spans.latestEnd < releaseSeconds;
    if (s.channelOpen() && !passed) {
      ++it;
      continue;
    }
    if (s.channelOpen()) {
      commands.push_back({Command::resetChannel, s.job.sourceKey, s.job.channel, 0, 0, 0, nullptr, nullptr});
      ++counters.released;
    }
    it = retiredScratches.erase(it);
  }
  for (const auto& c : retired) {
    // A conversation cut by an edit that has put all it was allowed has nothing more to stretch:
    // its stretcher goes now, while the blocks it put keep playing until the play has passed them.
    const bool finished = c->cutByEdit && c->ready >= c->limit() && c->inFlight.empty() && !c->premixing &&
                          c->handOvers.empty() && !(c->substitute && c->borrower);
    if (finished && c->opened && !c->closed) {
      // Marked closed before the close is queued, so that the loop below does not queue the same
      // stretcher again when the conversation itself goes.
      c->closed = true;
      queueClose(c->stretcherId);
    }
  }
  for (auto it = retired.begin(); it != retired.end();) {
    Conversation& c = **it;
    const bool lent = !c.handOvers.empty() || (c.substitute && c.borrower);
    if (c.premixing || lent || c.spans.latestEnd >= playSeconds) {
      // Still serving (premixing, borrowed, a substitute that its borrower's record points at, or heard
      // still): its passed blocks go, those of a lent one as those of a current conversation do.
      dropPassedBlocks(c, commands, lent ? releaseSeconds : playSeconds);
      ++it;
      continue;
    }
    if (c.opened && !c.closed) {
      c.closed = true;
      queueClose(c.stretcherId);
    }
    // The slots let go of their premixers before the generations that own them do. The plan
    // objects are only passed to releaseLater, so that collectLoop can drop them after it has left
    // the lock.
    for (Conversation::Slot& slot : c.slots) slot.premixer = nullptr;
    for (Conversation::Generation& generation : c.generations) {
      generation.premixer.reset();
      releaseLater.insert(releaseLater.end(), generation.planObjects.begin(), generation.planObjects.end());
    }
    if (c.channelAnnounced && !c.channelEnded) {
      if (c.channel < synth::kBackupChannelOffset) {
        // Left on its channel (no conversation of a later plan took it), it lets go of its own
        // blocks only: a reset of the channel removes its backups too, whose audio of earlier
        // replans may still play, and another lane's blocks on it.
        for (const OutputBlock& block : c.put) {
          commands.push_back({Command::dropBlock, c.lane->audioKey, c.channel, block.start, 0, 0, nullptr, nullptr});
          ++counters.released;
        }
        c.put.clear();
      } else if (c.spans.latestEnd >= releaseSeconds) {
        backupHolds.push_back({c.lane->audioKey, c.channel, c.spans.latestEnd});
      } else {
        commands.push_back({Command::resetChannel, c.lane->audioKey, c.channel, 0, 0, 0, nullptr, nullptr});
        ++counters.released;
      }
      c.channelEnded = true;
    }
    // Searches by object rather than by id, so that no route is left, whichever id leads to it. A
    // route shares ownership and would keep the conversation alive and taking replies after it has
    // left the list.
    for (auto route = routes.begin(); route != routes.end();) {
      route = route->second.get() == &c ? routes.erase(route) : std::next(route);
    }
    it = retired.erase(it);
  }
  std::erase_if(backupHolds, [&](const BackupHold& held) {
    if (held.until >= releaseSeconds) return false;
    commands.push_back({Command::resetChannel, held.key, held.channel, 0, 0, 0, nullptr, nullptr});
    ++counters.released;
    return true;
  });
  std::erase_if(backupLevels, [&](const auto& channel) {
    const BackupLevels& levels = channel.second;
    return std::all_of(levels.begin(), levels.end(), [&](double until) { return until < playSeconds; });
  });
  const std::vector<std::shared_ptr<Conversation>> stillServing = serving();
  for (auto& [key, source] : sources) {
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    for (const auto& c : stillServing) {
      if (c->lane->audioKey != key) continue;
      // Only a conversation that may still premix holds source frames back: its stretcher is open,
      // a premix is running, or wanted requests have not been premixed.
      if (!((c->opened && !c->closed) || c->premixing || c->nextPremix < c->wanted)) continue;
      // Looks up to 8 requests past what is wanted, within the limit. With nextPremix 17, wanted
      // 20 and limit 100, requests 17 to 27 count. Their jump and lead-in reads count as well,
      // since these may begin lower than the main read.
      const std::uint64_t end = std::min(std::max(c->wanted, c->nextPremix) + 8, c->limit());
      for (std::uint64_t k = c->nextPremix; k < end; ++k) {
        const schedule::StretchRequest& reading = c->reading(k);
        lowest = std::min<std::int64_t>(lowest, reading.read.first);
        if (reading.jump) lowest = std::min<std::int64_t>(lowest, reading.jump->read.first);
        if (reading.leadIn) lowest = std::min<std::int64_t>(lowest, reading.leadIn->first);
      }
    }
    // Taken before the spans lower the bound. Spans of notes played straight from the source hold
    // back channel 0 only; the other channels are held back by the conversations' reads alone.
    const std::int64_t stemsBelow = lowest;
    bool ahead = false;
    for (const Span& span : source.spans.spans) {
      // A span beyond wantSeconds does not pull the bound down, but it still sets ahead, so the
      // source is not given up as passed. If no other read sets a bound, nothing of the source is
      // released in this pass.
      if (span.start <= wantSeconds && span.end >= releaseSeconds) lowest = std::min(lowest, span.firstFrame);
      ahead = ahead || span.end >= releaseSeconds;
    }
    // A source that no conversation reads and whose every span the play has passed (a track that
    // played, or one an edit removed) gives all its blocks up; one whose reads lie ahead keeps them.
    const bool passed = !ahead && lowest == std::numeric_limits<std::int64_t>::max();
    if (lowest != std::numeric_limits<std::int64_t>::max() || passed) {
      // The cache answers with the starts of the windows it let go of for this reader. They must
      // leave both the sink and putWindows, or coversWhole would count on frames that are gone.
      // For a passed source the bound is the highest possible frame, which gives up everything.
      for (const std::int64_t start : cache->advanceReader(cacheClient, key, 0, lowest)) {
        commands.push_back({Command::dropBlock, key, 0, start, 0, 0, nullptr, nullptr});
        source.putWindows.erase(start);
        ++counters.released;
      }
      auto& backup = source.backupWindows;
      while (!backup.empty() && backup.begin()->second <= lowest) {
        commands.push_back(
            {Command::dropBlock, key, synth::kBackupChannelOffset, backup.begin()->first, 0, 0, nullptr, nullptr});
        backup.erase(backup.begin());
        ++counters.released;
      }
    }
    if (stemsBelow != std::numeric_limits<std::int64_t>::max() || passed) {
      for (const std::int32_t channel : source.channels) cache->advanceReader(cacheClient, key, channel, stemsBelow);
    }
  }
}

// Keeps putRanges sorted, apart and never touching. Adding 100 to 200 to the ranges 0->100 and
// 200->300 first extends the former to 200 and then takes in the latter, which leaves 0->300. An
// empty range is ignored.
void LiveFeed::Impl::Conversation::addPutRange(std::int64_t start, std::int64_t end) {
  if (end <= start) return;
  auto next = putRanges.upper_bound(start);
  if (next != putRanges.begin() && std::prev(next)->second >= start) {
    --next;
    next->second = std::max(next->second, end);
  } else {
    next = putRanges.emplace(start, end).first;
  }
  for (auto after = std::next(next); after != putRanges.end() && after->first <= next->second;) {
    next->second = std::max(next->second, after->second);
    after = putRanges.erase(after);
  }
}

// One lookup is enough because touching ranges were joined. With 0->300 held, frame 120 gives 300,
// while frame 300, which is not held, gives itself back.
std::int64_t LiveFeed::Impl::Conversation::coveredFrom(std::int64_t frame) const {
  auto holding = putRanges.upper_bound(frame);
  if (holding == putRanges.begin()) return frame;
  --holding;
  return holding->second > frame ? holding->second : frame;
}

std::int32_t LiveFeed::Impl::sourceNotHeld(const std::string& key) const { return cache->isOpen(key) ? 3 : 2; }

// Gives the reason the first note without its audio is not ready, going beat by beat from the play
// to last, or 0 if there is none. 1 is missing input, 2 and 3 a source not held, 4 audio premixed
// but not yet put, 5 a planned scratch, 6 a stream reported as 1. Needs the feed's lock.
std::int32_t LiveFeed::Impl::readiness(std::uint64_t last) const {
  if (sched().beats.empty()) return 0;
  last = std::min<std::uint64_t>(last, sched().beats.size() - 1);
  for (std::uint64_t i = std::min(last, lastCollected); i <= last; ++i) {
    const schedule::BeatPlan& beat = sched().beats[i];
    const std::uint64_t end = std::min<std::uint64_t>(beat.firstNote + beat.noteCount, sched().notes.size());
    for (std::uint64_t n = beat.firstNote; n < end; ++n) {
      const schedule::ScheduledNote& note = sched().notes[n];
      const schedule::ClipSource* clip =
          note.clipSource < sched().clipSources.size() ? &sched().clipSources[note.clipSource] : nullptr;
      // A note counts as stretched only if it plays on the channel of its clip; otherwise it is
      // checked as a scratch or as a raw note further down.
      if (clip && clip->conversation && *clip->conversation < conversations.size() && note.channel == clip->channel) {
        const Conversation& c = *conversations[*clip->conversation];
        if (c.ready >= c.limit()) continue;
        const double u = clip->sampleRate;
        // The span the note reads, rounded outwards. At 48000 frames a second, source position
        // 2.0, one second to the release and a release of 0.5 s, it runs from 96000 to 168000.
        const std::int64_t v = detail::floorFrames(u * note.sourcePosition);
        const std::int64_t w =
            detail::ceilFrames((note.releaseAt - note.start + note.releaseLength + note.sourcePosition) * u);
        const auto below = [&](std::int64_t x) {
          return static_cast<std::uint64_t>(
              std::count_if(c.inputStart.begin(), c.inputStart.end(), [&](std::int64_t s) { return s < x; }));
        };
        // Requests j to k - 1 are those that touch the note. For requests 0 to 100, 100 to 200 and
        // 200 to 300 and a note from 120 to 210, k is 3 and j is 1, so requests 1 and 2 must be
        // put. If j reaches k, none holds a frame of it.
        const std::uint64_t k = below(w);
        if (k == 0) continue;
        std::int64_t l = c.inputEnd[k - 1];
        const auto j = static_cast<std::uint64_t>(
            std::count_if(c.inputEnd.begin(), c.inputEnd.end(), [&](std::int64_t e) { return e <= v; }));
        if (j >= k) continue;
        std::int64_t h = c.inputStart[j];
        if (!c.putRanges.empty()) {
          // Frames before the first one ever put are not asked for, so a conversation that begins
          // inside a note does not hold it up. What remains must lie in one unbroken put range.
          h = std::max({v, h, c.putRanges.begin()->first});
          l = std::min(l, w);
          if (h >= l || c.coveredFrom(h) >= l) continue;
        }
        if (c.nextPremix >= k) return 4;
        if (c.inputMissing) return 1;
        const std::optional<std::int32_t> stream = cache->streamAvailability(c.lane->audioKey);
        if (stream && *stream == 1) return 6;
        if (stream && *stream != 0) continue;
        return sourceNotHeld(c.lane->audioKey);
      }
      const Scratch* scratch = nullptr;
      for (const auto& s : scratches) {
        if (s->job.channel == note.channel && s->job.sourceKey == note.audioKey) {
          scratch = s.get();
          break;
        }
      }
      if (scratch) {
        // A scratch that is not planned does not hold up the play; a planned one does until its
        // channel has been announced.
        if (scratch->channelAnnounced || !scratch->job.planned) continue;
        return 5;
      }
      if (note.channel != 0) continue;
      const auto found = sources.find(note.audioKey);
      if (found == sources.end() || found->second.endSeconds < 0) continue;
      const std::optional<std::int32_t> stream = cache->streamAvailability(note.audioKey);
      if (stream && *stream == 1) return 6;
      if (stream && *stream != 0) continue;
      const double rate = found->second.sampleRate;
      const double fileEnd = rate * found->second.endSeconds;
      const std::int64_t p = detail::floorFrames(rate * note.sourcePosition);
      if (p < 0 || static_cast<double>(p) > fileEnd) continue;
      // Look-ahead of six blocks and a window of twice the note's length, mirrored for a note
      // played backwards. At 48000, with p 96000, blocks of 1/128 s and 1.5 s with release, m is
      // 2250 and window 144000: forwards a is 93750 and b is 240001, backwards a is -48001 and b
      // is 98251.
      const std::int64_t m = detail::ceilFrames(6 * sched().blockSeconds * rate);
      const std::int64_t window = detail::ceilFrames(2 * (note.releaseAt - note.start + note.releaseLength) * rate);
      const std::int64_t a = note.rate < 0 ? p - window - 1 : p - m;
      const std::int64_t b = note.rate < 0 ? p + m + 1 : p + window + 1;
      const std::int64_t n2 = detail::ceilFrames(2 * (note.releaseAt - note.start) * rate);
      const auto lastFrame = core::saturatingCast<std::int64_t>(std::trunc(fileEnd));
      std::int64_t q = note.rate >= 0 ? p + n2 : p - n2;
      const std::int64_t frame = note.rate >= 0 ? std::max<std::int64_t>(a, 0) : b - 1;
      // The inner max keeps the upper bound of the clamp at 0 or more even for a source shorter
      // than one frame, where lastFrame - 1 would fall below the lower bound.
      q = std::clamp<std::int64_t>(q, 0, std::max<std::int64_t>(lastFrame - 1, 0));
      bool held = cache->isRangeHeld(cacheClient, note.audioKey, std::min(p, q), std::max(p, q) + 1);
      if (held && frame <= lastFrame) held = cache->isFrameHeld(cacheClient, note.audioKey, frame);
      if (held && options.checkTail) {
        held = cache->isRangeHeld(cacheClient, note.audioKey, std::max<std::int64_t>(a, 0), std::min(b, lastFrame));
      }
      if (!held) return sourceNotHeld(note.audioKey);
    }
  }
  return 0;
}

// The play position is brought up to date first, so that beats already passed are not tested. 7
// means that all audio is there but commands still wait for a collect to carry them to the sink.
std::int32_t LiveFeed::status(std::uint64_t last) {
  std::lock_guard guard(impl_->lock);
  impl_->catchUpPlayhead();
  const std::int32_t status = impl_->readiness(last);
  return status == 0 && impl_->hasPending() ? 7 : status;
}

// Throws only after the commands have been replayed, so the sink has received what was ready even
// when a premix failed.
void LiveFeed::collect(CacheSink& sink, double playSeconds) {
  if (auto failure = collectQuiet(sink, playSeconds)) throw std::runtime_error("a premix failed: " + *failure);
}

// Does not wait for the feed's lock. It posts the play position, wakes collectLoop and replays
// what earlier passes left; if the hand-off is taken at that moment, the commands stay for the
// next call. The list replaying is used without a lock, so calls must not overlap.
std::optional<std::string> LiveFeed::collectQuiet(CacheSink& sink, double playSeconds) {
  Impl& impl = *impl_;
  impl.postedPlay.store(playSeconds, std::memory_order_relaxed);
  // The release order makes the play position stored just before visible to collectLoop, which
  // reads the counter with acquire.
  impl.collectCalls.fetch_add(1, std::memory_order_release);
  impl.collectCalls.notify_one();
  {
    std::unique_lock handoff(impl.handoffLock, std::try_to_lock);
    if (handoff.owns_lock()) impl.replaying.swap(impl.pending);
  }
  replay(sink, impl.replaying);
  impl.replaying.clear();
  if (impl.failed.load(std::memory_order_acquire)) return impl.collectedFailure;
  return std::nullopt;
}

// Calls that arrive during a pass fold into one further pass with the latest play position. A stop
// is noticed only after the counter has changed, so whoever sets collectStop must also raise it
// and notify.
void LiveFeed::Impl::collectLoop() {
  core::setThreadName("tso.feed.collect");
  std::uint32_t seen = 0;
  while (true) {
    collectCalls.wait(seen, std::memory_order_acquire);
    seen = collectCalls.load(std::memory_order_acquire);
    if (collectStop.load()) return;
    const double playSeconds = postedPlay.load(std::memory_order_relaxed);
    std::vector<std::shared_ptr<const void>> released;
    {
      std::lock_guard guard(lock);
      collectCallsSeen = seen;
      collectInto(collecting, playSeconds);
      for (const auto& c : serving()) retireGenerations(*c);
      released = takeReleased();
      if (!collecting.empty()) {
        // The hand-off lock is taken while the feed's lock is held, the same order as in status
        // and finish; taking them the other way round could lock both threads up.
        std::lock_guard handoff(handoffLock);
        pending.insert(pending.end(), std::make_move_iterator(collecting.begin()),
                       std::make_move_iterator(collecting.end()));
      }
      collecting.clear();
      // Written once, before the flag is set with release, so collectQuiet may read the text
      // without a lock after it has seen the flag. A later failure does not replace it.
      if (!failure.empty() && !failed.load()) {
        collectedFailure = failure;
        failed.store(true, std::memory_order_release);
      }
    }
    reportReleased(std::move(released));
    reportRestarts();
  }
}

// Between a collect and the pass that serves it, lastCollected still holds the older position.
// Differing counters show that gap, and the beat is then worked out from the posted position.
void LiveFeed::Impl::catchUpPlayhead() {
  if (finished || sched().beats.empty() || collectCalls.load(std::memory_order_acquire) == collectCallsSeen) return;
  lastCollected = beatIndexAt(postedPlay.load(std::memory_order_relaxed));
}

bool LiveFeed::Impl::hasPending() {
  std::lock_guard handoff(handoffLock);
  return !pending.empty();
}

void LiveFeed::Impl::takePending(std::vector<Command>& into) {
  std::lock_guard handoff(handoffLock);
  into.insert(into.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
  pending.clear();
}

void LiveFeed::Impl::reportRestarts() {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  {
    std::lock_guard guard(lock);
    reports.swap(restartsToReport);
  }
  // Called on a list taken out under the lock, so a callback may ask the feed for its state.
  // Entries are added only when onRestart is set, so the function is never empty here.
  for (const auto& [conversation, feed] : reports) options.onRestart(conversation, feed);
}

// Waits until the workers are idle, then clears from the sink what the feed still has there. The
// waiting commands are taken before the resets are added, since a put replayed after its channel's
// reset would leave audio behind. A second call returns at once, and the replay itself runs
// outside the lock.
void LiveFeed::finish(CacheSink& sink) {
  std::vector<Impl::Command> commands;
  {
    std::unique_lock guard(impl_->lock);
    if (impl_->finished) return;
    impl_->hold = true;
    impl_->waitIdle(guard);
    guard.unlock();
    impl_->returnLent(commands);
    guard.lock();
    impl_->takePending(commands);
    impl_->finished = true;
    using Command = Impl::Command;
    for (const auto& c : impl_->serving()) {
      if (!c->channelAnnounced || c->channelEnded) continue;
      commands.push_back({Command::resetChannel, c->lane->audioKey, c->channel, 0, 0, 0, nullptr, nullptr});
      c->channelEnded = true;
    }
    for (const Impl::BackupHold& held : impl_->backupHolds) {
      commands.push_back({Command::resetChannel, held.key, held.channel, 0, 0, 0, nullptr, nullptr});
    }
    impl_->backupHolds.clear();
    for (const auto* list : {&impl_->retiredScratches, &impl_->scratches}) {
      for (const auto& s : *list) {
        if (!s->channelOpen()) continue;
        commands.push_back({Command::resetChannel, s->job.sourceKey, s->job.channel, 0, 0, 0, nullptr, nullptr});
        s->channelEnded = true;
      }
    }
    if (impl_->cacheClient >= 0) {
      for (const AudioCache::HeldWindow& window : impl_->cache->releaseReader(impl_->cacheClient)) {
        commands.push_back({Command::dropBlock, window.key, 0, window.windowKey, 0, 0, nullptr, nullptr});
      }
      impl_->cacheClient = -1;
    }
    for (auto& [key, source] : impl_->sources) {
      for (const auto& [start, end] : source.backupWindows) {
        commands.push_back({Command::dropBlock, key, synth::kBackupChannelOffset, start, 0, 0, nullptr, nullptr});
      }
      source.backupWindows.clear();
    }
  }
  replay(sink, commands);
}

std::vector<ConversationState> LiveFeed::conversationStates() {
  std::vector<ConversationState> states;
  {
    std::lock_guard guard(impl_->lock);
    states = impl_->statesUnderLock();
  }
  impl_->reportRestarts();
  return states;
}

// Asking for the states is not free of effects: stalled stretchers are restarted first, so the
// rows show the state after it. Callers follow up with reportRestarts outside the lock.
std::vector<ConversationState> LiveFeed::Impl::statesUnderLock() {
  const std::int64_t now = nowNs();
  checkStalls(now);
  std::vector<ConversationState> states;
  for (const auto& c : conversations) {
    ConversationState state;
    state.status = statusOf(*c, now);
    state.needed = c->needed;
    state.ready = c->ready;
    state.restarts = c->restarts;
    // A closed conversation aims no further than what it has put. Otherwise the target is what is
    // wanted, within the limit. busy counts a running premix as one more: 3 requests in flight and
    // a premix make 4.
    state.target = c->closed ? c->ready : std::min(c->limit(), c->wanted);
    state.busy = c->inFlight.size() + (c->premixing ? 1 : 0);
    states.push_back(state);
  }
  return states;
}

}  // namespace tessaro::audio_engine::render

namespace tessaro::audio_engine::render {

std::vector<std::int32_t> LiveFeed::laneStatuses() {
  std::vector<std::int32_t> statuses;
  for (const ConversationState& state : conversationStates()) statuses.push_back(state.status);
  return statuses;
}

// Looks at the current conversations only; work still going on for retired ones does not count. As
// it goes through conversationStates, it can restart a stalled stretcher.
bool LiveFeed::busy() {
  const std::vector<ConversationState> states = conversationStates();
  return std::any_of(states.begin(), states.end(), [](const ConversationState& s) { return s.busy > 0; });
}

}  // namespace tessaro::audio_engine::render

namespace tessaro::audio_engine::render {

std::vector<MissingInput> LiveFeed::missingInputs() {
  std::lock_guard guard(impl_->lock);
  std::vector<MissingInput> rows;
  for (const auto& c : impl_->conversations) {
    if (!c->inputMissing || c->nextPremix >= c->requestCount()) continue;
    // The beat whose notes first read past the start of the request's output.
    const std::int64_t start = c->inputStart[c->nextPremix];
    std::optional<std::uint64_t> beat;
    // With positions 0, 500 and 1000, positionsFrom 40 and a start of 500, the first position past
    // the start is at index 2, so the beat is 42. If no position lies past it, the conversation
    // gets no row.
    for (std::uint64_t k = 0; k < c->positions.size(); ++k) {
      if (c->positions[k] > start) {
        beat = c->positionsFrom + k;
        break;
      }
    }
    if (!beat) continue;
    MissingInput row;
    row.beat = *beat;
    row.key = c->lane->audioKey;
    row.first = std::numeric_limits<std::int64_t>::max();
    row.end = std::numeric_limits<std::int64_t>::min();
    const schedule::StretchRequest& request = c->reading(c->nextPremix);
    // Widens the row's frame range by each read but lists only the stems that are not ready. A
    // full-mix read adds its frames and no stems, so a row can have an empty list. A negative
    // count is taken as 0.
    const auto look = [&](const schedule::SourceRead& read) {
      const std::int64_t end = std::int64_t{read.first} + std::max(read.count, 0);
      row.first = std::min<std::int64_t>(row.first, read.first);
      row.end = std::max(row.end, end);
      if (read.fullMix) return;
      for (const std::int32_t stem : read.stems) {
        if (!impl_->cache->stemsReady(row.key, stem, read.first, end)) {
          row.stems.push_back({stem, read.first, end - read.first});
        }
      }
    };
    look(request.read);
    if (request.jump) look(request.jump->read);
    if (request.leadIn) look(*request.leadIn);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tessaro::audio_engine::render
