// Handing conversations over between live feeds: a new feed re-puts what an old conversation
// already delivered, or borrows the old conversation with its stretcher while the old feed keeps
// a substitute for its own segment, and gives it back when it finishes.
#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "engine/render/live/live_feed_impl.h"

namespace tessaro::audio_engine::render {

namespace {

// Both feed locks, without a fixed order: lock one, try the other, else let go and start with the
// other one.
std::pair<std::unique_lock<std::mutex>, std::unique_lock<std::mutex>> lockBoth(std::mutex& a, std::mutex& b) {
  // Locking one std::mutex twice on the same thread is undefined, so a feed paired with itself
  // gets one real guard and one empty guard.
  if (&a == &b) return {std::unique_lock(a), std::unique_lock<std::mutex>()};
  std::mutex* first = &a;
  std::mutex* second = &b;
  while (true) {
    std::unique_lock one(*first);
    std::unique_lock two(*second, std::try_to_lock);
    // After an odd number of swaps the first guard owns b and the second owns a. Callers therefore
    // hold the pair as a whole until the scope ends and never release one half by its name.
    if (two.owns_lock()) return {std::move(one), std::move(two)};
    one.unlock();
    std::this_thread::yield();
    // The next round blocks on the mutex that was busy, instead of taking the free one again and
    // spinning. No thread waits for one mutex while it holds the other, so two feeds that lock
    // each other in opposite order cannot deadlock.
    std::swap(first, second);
  }
}

// Whether output stretched for lane a can serve lane b. Keys, formats and segment counts must
// match, and so must the segments from one before a's first request on. Differences further back
// do not count. A lane without requests matches nothing.
bool sameLanePlan(const schedule::ConversationPlan& a, const schedule::ConversationPlan& b,
                  const schedule::ExportSchedule& aPlan, const schedule::ExportSchedule& bPlan) {
  if (a.audioKey != b.audioKey || a.sampleRate != b.sampleRate || a.quality != b.quality || a.kind != b.kind ||
      a.segments.size() != b.segments.size() || a.requests.empty()) {
    return false;
  }
  const auto sourceKey = [](const schedule::ConversationPlan& lane, const schedule::ExportSchedule& plan) {
    // A clipSource outside the plan's list yields an empty key, so two lanes that both lack a
    // source still compare equal here.
    return lane.clipSource < plan.clipSources.size() ? plan.clipSources[lane.clipSource].mixDataKey : std::string();
  };
  if (sourceKey(a, aPlan) != sourceKey(b, bPlan)) return false;
  const std::int32_t beat = a.requests.front().segment;
  // One segment of lead-in is compared too: a first request on segment 5 starts the comparison at
  // 4, and one on segment 0 or 1 starts it at 0.
  const std::size_t from = beat < 2 ? 0 : static_cast<std::size_t>(beat - 1);
  for (std::size_t k = from; k < a.segments.size(); ++k) {
    if (!(a.segments[k] == b.segments[k])) return false;
  }
  return true;
}

}  // namespace

// The conversation's input position at the last beat of this feed's schedule that renders strictly
// before `seconds`. With beats at 0, 0.5 and 1.0 s, 0.5 still gives beat 0 and 0.6 gives beat 1. A
// beat before positionsFrom gives 0, and one past the table gives its last entry. The schedule is
// read here, so the caller holds this feed's lock.
std::int64_t LiveFeed::Impl::inputPositionAt(const Conversation& c, double seconds) const {
  // Any non-finite time, not just +infinity, gives the largest position, which as a hand-over
  // limit lets all output through.
  if (!std::isfinite(seconds)) return std::numeric_limits<std::int64_t>::max();
  const auto& beats = sched().beats;
  std::uint64_t beat = 0;
  while (beat + 1 < beats.size() && beats[beat + 1].renderTime < seconds) ++beat;
  if (c.positions.empty() || beat < c.positionsFrom) return 0;
  return c.positions[std::min<std::uint64_t>(beat - c.positionsFrom, c.positions.size() - 1)];
}

// Runs on the borrowing feed with both feed locks held. The old conversation c moves into this
// feed's slot i with its stretcher, premixers and requests, and a substitute takes its place in
// the lender. The order matters: the substitute copies c's channel, positions and blocks before c
// is given the values of the new lane.
void LiveFeed::Impl::lend(std::uint64_t i, const std::shared_ptr<Conversation>& c, Impl& lender,
                          const std::vector<std::shared_ptr<const void>>& keepAlive, double playSeconds,
                          std::int64_t fromFrame, std::vector<Command>& commands) {
  // The substitute keeps serving the lender's segment from the channel and blocks it has; the
  // channel is not emptied, so nothing the old segment still plays goes missing.
  auto substitute = std::make_shared<Conversation>();
  Conversation& s = *substitute;
  s.lane = c->lane;
  s.laneIndex = c->laneIndex;
  s.firstSequence = c->firstSequence;
  s.channel = c->channel;
  for (const Conversation::Generation& generation : c->generations) {
    // The generation's plan objects are shared so that the lane and request pointers copied here
    // stay valid, but the premixer itself stays with c.
    s.generations.push_back({generation.id, generation.planObjects, nullptr});
  }
  s.slots = c->slots;
  // The copied slots still point at premixers that c owns, and c may drop those while the
  // substitute lives on.
  for (Conversation::Slot& slot : s.slots) slot.premixer = nullptr;
  s.inputStart = c->inputStart;
  s.inputEnd = c->inputEnd;
  s.firstReadBeat = c->firstReadBeat;
  s.positionsFrom = c->positionsFrom;
  s.positions = c->positions;
  s.spans = c->spans;
  s.stemChannels = c->stemChannels;
  s.nextPremix = c->nextPremix;
  s.ready = c->ready;
  s.deadlines.assign(c->requestCount(), kNoDeadline);
  s.output.resize(c->requestCount());
  s.done = c->done;
  s.inputDigests = c->inputDigests;
  s.channelAnnounced = c->channelAnnounced;
  s.channelEnded = c->channelEnded;
  // The block list is copied but the sample planes are shared, so lender and borrower both refer
  // to the same audio without duplicating it.
  s.put = c->put;
  s.putRanges = c->putRanges;
  s.opened = true;
  s.closed = true;
  // With allowed at 0, limit() is 0, so the substitute has no request of its own to work on. It
  // only serves blocks already there or passed on to it.
  s.allowed = 0;
  s.substitute = true;
  s.borrower = this;
  s.lent = c.get();

  // The record holds raw pointers. The substitute is owned by the lender's conversation list,
  // which takes it on the next line. The limit is counted in the lender's own beats, because
  // playSeconds is the lender's play time.
  c->handOvers.push_back({&lender, substitute.get(), s.channel, lender.inputPositionAt(s, playSeconds), fromFrame});
  // Must come before c->laneIndex is overwritten below, since here it is still the index of the
  // lender's lane.
  lender.conversations[c->laneIndex] = substitute;
  lender.routes.erase(c->stretcherId);
  // Replies for this stretcher id now have to reach this feed. Both route tables and the
  // stretchers' own route change while both locks are held, so neither feed sees a half-moved
  // conversation.
  routes[c->stretcherId] = c;
  stretchers->setRoute(c->stretcherId, route);

  // The conversation made for lane i when this feed planned it. It supplies the channel and the
  // reading positions of the new segment, while c keeps its own lane, slots and request counters.
  // The reference ends when c replaces it at the bottom.
  const Conversation& mine = *conversations[i];
  c->laneIndex = i;
  c->channel = mine.channel;
  c->spans = mine.spans;
  c->positions = mine.positions;
  c->positionsFrom = mine.positionsFrom;
  c->firstReadBeat = mine.firstReadBeat;
  c->wanted = 0;
  // Deadlines of requests not yet premixed were set for the lender's playhead and mean nothing for
  // this feed's.
  for (std::uint64_t k = c->nextPremix; k < c->deadlines.size(); ++k) c->deadlines[k] = kNoDeadline;
  for (Conversation::Generation& generation : c->generations) {
    // Generations of a feed built over plain references hold no plan objects, so the caller's are
    // attached to keep the plan alive as long as c reads it.
    if (generation.planObjects.empty()) generation.planObjects = keepAlive;
  }

  commands.push_back({Command::setDuration, c->lane->audioKey, c->channel, 0, 0, c->lane->endSeconds, nullptr, nullptr});
  c->channelAnnounced = true;
  c->channelEnded = false;
  // Ranges describe what is on the channel, and c has just changed channels, so they are rebuilt
  // from the blocks put below.
  c->putRanges.clear();
  std::deque<OutputBlock> kept;
  for (OutputBlock& block : c->put) {
    // A block that straddles fromFrame is put whole. With fromFrame 48000, a block 47000 to 48000
    // is dropped and one from 47500 to 48500 goes out from 47500.
    if (block.end() <= fromFrame) continue;
    commands.push_back({Command::putBlock, c->lane->audioKey, c->channel, block.start, block.end() - block.start, 0,
                        block.left, block.right});
    c->addPutRange(block.start, block.end());
    kept.push_back(std::move(block));
  }
  c->put = std::move(kept);
  conversations[i] = c;
}

// Serves a new lane purely from blocks the old conversation has put. The planes are shared, not
// copied, and the old conversation stays unchanged and keeps its own channel.
void LiveFeed::Impl::continueFrom(Conversation& item, const Conversation& old, std::int64_t fromFrame,
                                  std::vector<Command>& commands) {
  commands.push_back({Command::setDuration, item.lane->audioKey, item.channel, 0, 0, item.lane->endSeconds, nullptr,
                      nullptr});
  item.channelAnnounced = true;
  for (const OutputBlock& block : old.put) {
    if (block.end() <= fromFrame) continue;
    commands.push_back({Command::putBlock, item.lane->audioKey, item.channel, block.start, block.end() - block.start, 0,
                        block.left, block.right});
    item.put.push_back(block);
    item.addPutRange(block.start, block.end());
  }
  // Setting the counters to the request count and marking each request done leaves nothing to
  // premix, send or wait for, so this lane never needs a stretcher.
  item.ready = item.wanted = item.nextPremix = item.requestCount();
  std::fill(item.done.begin(), item.done.end(), 1);
  item.closed = true;
  // A premix in progress may still be using the premixer, so the premixers are only freed when
  // none runs.
  if (!item.premixing) {
    for (Conversation::Slot& slot : item.slots) slot.premixer = nullptr;
    for (Conversation::Generation& generation : item.generations) generation.premixer.reset();
  }
}

// Cuts the links between this feed and its partners in three passes: current borrowed
// conversations go back, retired borrowed ones only lose their records, and substitutes standing
// in for what this feed lent are unlinked. The caller must not hold the feed lock, because each
// pass takes it itself.
void LiveFeed::Impl::returnLent(std::vector<Command>& commands) {
  // Borrowed conversations go back to their lenders, newest hand-over first.
  for (std::uint64_t i = 0;; ++i) {
    std::shared_ptr<Conversation> c;
    HandOver record;
    {
      std::lock_guard guard(lock);
      if (i >= conversations.size()) break;
      c = conversations[i];
      if (c->handOvers.empty()) continue;
      record = c->handOvers.back();
    }
    Impl& lender = *record.lender;
    auto [mine, theirs] = lockBoth(lock, lender.lock);
    // Commands collected earlier by either feed go first, so that the sink gets them before the
    // resets and puts queued below.
    lender.takePending(commands);
    takePending(commands);
    c->handOvers.pop_back();
    // This feed's channel for the conversation is emptied before c takes over the lender's channel
    // number, after which the old number would be lost.
    if (c->channelAnnounced && !c->channelEnded) {
      commands.push_back({Command::resetChannel, c->lane->audioKey, c->channel, 0, 0, 0, nullptr, nullptr});
    }
    // The substitute is looked up by address, not by lane index, because a replan of the lender
    // may have moved or retired it.
    auto place = std::find_if(lender.conversations.begin(), lender.conversations.end(),
                              [&](const auto& held) { return held.get() == record.substitute; });
    if (place == lender.conversations.end()) {
      // A replan of the lender retired the substitute: the conversation stays here, and the
      // substitute, which the lender keeps while it is linked, is linked no more.
      record.substitute->borrower = nullptr;
      record.substitute->lent = nullptr;
      continue;
    }
    Conversation& s = **place;
    // Output c made after the lender's share stopped is passed on now. If the substitute's last
    // block starts at 96000, blocks of c starting at 96000 or before are skipped and one at 100000
    // is put. With no block in the substitute, the whole list goes over.
    const std::int64_t lastStart = s.put.empty() ? std::numeric_limits<std::int64_t>::min() : s.put.back().start;
    if (!s.channelEnded) {
      for (const OutputBlock& block : c->put) {
        if (block.start <= lastStart) continue;
        commands.push_back({Command::putBlock, c->lane->audioKey, s.channel, block.start, block.end() - block.start, 0,
                            block.left, block.right});
        s.put.push_back(block);
        s.addPutRange(block.start, block.end());
      }
    }
    // From here c describes the lender's channel again, so its block list and ranges become the
    // substitute's, including the blocks just added.
    c->put = std::move(s.put);
    c->putRanges = std::move(s.putRanges);
    c->laneIndex = s.laneIndex;
    c->channel = s.channel;
    c->spans = std::move(s.spans);
    c->positions = std::move(s.positions);
    c->positionsFrom = s.positionsFrom;
    c->firstReadBeat = s.firstReadBeat;
    c->channelAnnounced = s.channelAnnounced;
    c->channelEnded = s.channelEnded;
    c->wanted = 0;
    // The route goes back the way it came. The substitute must not be read after c takes its place
    // below, since that assignment may drop the last reference to it.
    routes.erase(c->stretcherId);
    lender.routes[c->stretcherId] = c;
    stretchers->setRoute(c->stretcherId, lender.route);
    *place = c;
    // The lane here needs an entry, since c now belongs to the lender. This one may send no
    // request, and its channel counts as ended because the reset is already queued.
    auto fresh = makeConversation(i);
    fresh->allowed = 0;
    fresh->channelEnded = true;
    fresh->spans = conversations[i]->spans;
    conversations[i] = std::move(fresh);
    lender.wake.notify_all();
    // At i = 0 the unsigned index wraps around and the loop's increment brings it back to 0, so
    // slot i is looked at once more and passed over.
    --i;  // the fresh conversation carries no record; the loop moves on
  }
  // Retired conversations that were borrowed: their substitutes are unlinked, their records go.
  std::vector<std::shared_ptr<Conversation>> retiredBorrowed;
  {
    std::lock_guard guard(lock);
    for (const auto& c : retired) {
      if (!c->handOvers.empty()) retiredBorrowed.push_back(c);
    }
  }
  for (const auto& c : retiredBorrowed) {
    while (true) {
      std::unique_lock guard(lock);
      if (c->handOvers.empty()) break;
      const HandOver record = c->handOvers.back();
      guard.unlock();
      auto [mine, theirs] = lockBoth(lock, record.lender->lock);
      // The feed lock was let go to take both, so the record may have changed meanwhile. If it is
      // no longer the same one, the loop reads the newest record again.
      if (c->handOvers.empty() || c->handOvers.back().substitute != record.substitute) continue;
      record.substitute->borrower = nullptr;
      record.substitute->lent = nullptr;
      c->handOvers.pop_back();
    }
  }
  // Substitutes this feed left in feeds that borrowed from it, current or retired by a replan: their
  // records of this feed go, wherever a replan of the borrower moved the conversation.
  std::vector<std::shared_ptr<Conversation>> linked;
  {
    std::lock_guard guard(lock);
    for (const auto& c : serving()) {
      if (c->substitute && c->borrower) linked.push_back(c);
    }
  }
  for (const auto& s : linked) {
    Impl& borrower = *s->borrower;
    auto [mine, theirs] = lockBoth(lock, borrower.lock);
    if (!s->borrower) continue;
    for (const auto& c : borrower.serving()) {
      auto& records = c->handOvers;
      // Once these records are gone, the borrower holds no pointer to this feed. The conversation
      // itself stays with the borrower, along with its stretcher.
      records.erase(std::remove_if(records.begin(), records.end(), [&](const HandOver& r) { return r.lender == this; }),
                    records.end());
    }
    s->borrower = nullptr;
    s->lent = nullptr;
  }
}

// Runs in three steps: the old feed is held and idled, each lane of this feed is matched under
// both locks, then the old feed is released. Sink operations are only queued meanwhile and
// replayed at the end without a feed lock. Feeds that do not qualify still have their pending
// commands replayed, and the result is all zeros.
LiveFeed::HandOverResult LiveFeed::adopt(LiveFeed& oldFeed, std::vector<std::shared_ptr<const void>> keepAlive,
                                         double switchSeconds, CacheSink& sink, std::uint64_t beatLimit,
                                         bool noContinue) {
  HandOverResult result;
  if (&oldFeed == this) return result;
  Impl& fresh = *impl_;
  Impl& old = *oldFeed.impl_;
  std::vector<Impl::Command> commands;
  {
    std::unique_lock guard(old.lock);
    // The hold stays up across the gap in which old.lock is released and both locks are taken,
    // until the hand-over is done.
    old.hold = true;
    old.waitIdle(guard);
  }
  {
    auto [mine, theirs] = lockBoth(fresh.lock, old.lock);
    old.takePending(commands);
    fresh.takePending(commands);
    // The project and the controls must be the very same objects, since lanes are compared only by
    // their plan. The schedules may differ.
    if (!fresh.finished && !old.finished && fresh.projectPtr == old.projectPtr && fresh.controlsPtr == old.controlsPtr &&
        !fresh.conversations.empty()) {
      for (std::uint64_t i = 0; i < fresh.conversations.size(); ++i) {
        Impl::Conversation& item = *fresh.conversations[i];
        if (item.requestCount() == 0 || item.spans.spans.empty() || item.positions.empty() || beatLimit == 0) continue;
        std::int64_t lowestSpan = std::numeric_limits<std::int64_t>::max();
        for (const Impl::Span& span : item.spans.spans) lowestSpan = std::min(lowestSpan, span.firstFrame);
        // The range to hand over starts at g, the first frame that is both read by a span and
        // covered by a request.
        std::int64_t g = std::max(lowestSpan, item.inputStart.front());
        const std::uint64_t beats = item.positionsFrom + item.positions.size();
        const std::uint64_t m = std::min(beatLimit, beats);
        std::int64_t h = 0;
        if (m >= 1 && m - 1 >= item.positionsFrom) {
          // With positionsFrom 10, five positions and beatLimit 12, m is 12 and the entry read is
          // 12 - 1 - 10 = 1. If the limit ends before positionsFrom, h stays 0.
          h = item.positions[std::min<std::uint64_t>(m - 1 - item.positionsFrom, item.positions.size() - 1)];
        }
        const std::int64_t l = std::min(h, item.inputEnd.back());
        // Lanes with nothing to play in the range are passed over without being counted as not
        // handed over.
        if (g >= l) continue;
        // A lane this feed has already begun to work on is left alone, because replacing or
        // filling it now would mix two sources of output on one channel.
        if (item.opened || item.premixing || item.nextPremix != 0 || item.channelAnnounced) {
          ++result.notHandedOver;
          continue;
        }
        const Impl::Conversation* continueFrom = nullptr;
        std::shared_ptr<Impl::Conversation> adoptFrom;
        for (const auto& candidate : old.conversations) {
          if (!sameLanePlan(*candidate->lane, *item.lane, old.sched(), fresh.sched())) continue;
          if (!continueFrom && !noContinue) {
            // Follows the put blocks from g without a gap. For g 1000 and l 3000, blocks 0 to 2000
            // and 2000 to 3500 move v to 2000 and then 3500, which is enough. If the second began
            // at 2100, v would stop at 2000.
            std::int64_t v = g;
            for (const Impl::OutputBlock& block : candidate->put) {
              if (block.start <= v && block.end() > v) v = block.end();
            }
            if (v >= l) continueFrom = candidate.get();
          }
          // Only an open stretcher with its full request list can be borrowed, and only through
          // the same stretcher set. A conversation that is itself borrowed is not lent on, so
          // hand-overs do not chain.
          if (!adoptFrom && fresh.stretchers == old.stretchers && !candidate->substitute && !candidate->cutByEdit &&
              candidate->opened &&
              !candidate->closed && candidate->stretcherId >= 0 && candidate->handOvers.empty() &&
              candidate->requestCount() > 0 && candidate->allowed == std::numeric_limits<std::uint64_t>::max() &&
              candidate->inputStart.front() <= g) {
            // The index of the first request whose input reaches past g, given that input ends
            // rise with the index.
            const auto j = static_cast<std::uint64_t>(std::count_if(
                candidate->inputEnd.begin(), candidate->inputEnd.end(), [&](std::int64_t e) { return e <= g; }));
            bool fits = j < candidate->requestCount();
            if (fits) {
              if (candidate->put.empty() || candidate->put.back().end() <= g) {
                // Nothing is put past g yet, so the stretcher must be about to produce it. With
                // ready at 10, a j from 10 to 13 fits, while 9 or 14 does not.
                fits = j >= candidate->ready && j < candidate->ready + 4;
              } else {
                // Otherwise the put audio must run without a hole from g to the end of the newest
                // block, or the new segment would have a gap.
                fits = candidate->coveredFrom(g) >= candidate->put.back().end();
              }
            }
            if (fits) adoptFrom = candidate;
          }
        }
        // Brings the start back to the first frame a span reads, where g had been raised to the
        // first request's input, so that blocks put before that input are handed over too.
        g = std::min(g, lowestSpan);
        // Re-putting finished audio is preferred to borrowing, since it leaves the old feed's
        // conversation and stretcher untouched.
        if (continueFrom) {
          fresh.continueFrom(item, *continueFrom, g, commands);
          ++result.continued;
        } else if (adoptFrom) {
          fresh.lend(i, adoptFrom, old, keepAlive, switchSeconds, g, commands);
          ++result.adopted;
        } else {
          ++result.notHandedOver;
        }
      }
    }
  }
  {
    std::lock_guard guard(old.lock);
    old.hold = false;
  }
  old.wake.notify_all();
  fresh.wake.notify_all();
  // The sink is called only after both feed locks are released.
  replay(sink, commands);
  return result;
}

// Looks at links in both directions among the current conversations. A substitute whose borrower
// link has been cut no longer counts, and neither do retired conversations.
bool LiveFeed::hasLentConversations() {
  std::lock_guard guard(impl_->lock);
  return std::any_of(impl_->conversations.begin(), impl_->conversations.end(), [](const auto& c) {
    return !c->handOvers.empty() || (c->substitute && c->borrower);
  });
}

void LiveFeed::setSwitchTime(double seconds) {
  Impl& feed = *impl_;
  std::vector<Impl*> lenders;
  {
    std::lock_guard guard(feed.lock);
    for (const auto& c : feed.conversations) {
      if (!c->handOvers.empty()) lenders.push_back(c->handOvers.back().lender);
    }
  }
  // Several conversations may share a lender. Sorting and removing repeats means each lender is
  // locked once.
  std::sort(lenders.begin(), lenders.end());
  lenders.erase(std::unique(lenders.begin(), lenders.end()), lenders.end());
  for (Impl* lender : lenders) {
    auto [mine, theirs] = lockBoth(feed.lock, lender->lock);
    for (const auto& c : feed.conversations) {
      for (Impl::HandOver& record : c->handOvers) {
        // The limit is worked out again from the substitute's positions and the lender's schedule,
        // which is why the lender's lock is needed as well.
        if (record.lender == lender) record.limit = lender->inputPositionAt(*record.substitute, seconds);
      }
    }
  }
}

}  // namespace tessaro::audio_engine::render
