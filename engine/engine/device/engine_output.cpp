// The engine's side of the device output: the pull of rendered blocks on the device's callback
// thread, the hold that excuses empty pulls, the first-heard measurement of plays and seeks, and the
// source positions under the last pulled block.
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "engine/engine/engine_impl.h"

namespace tessaro::audio_engine::engine {
namespace {

// Ties the device's pulls to the engine's play state through the output ring and atomics.
// watchHeard arms a watch for a play or seek, watchCommitted notes how full the ring was when its
// first block went in, and pullBlocks stamps the time when that block comes out. The hold setters
// feed playWaits, which decides whether an empty pull is expected, and statsSnapshot gathers it
// all for readers. Times are nanoseconds of the steady clock, so a request time handed to a watch
// must come from that clock too.
std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::size_t Engine::Impl::pullBlocks(std::span<AudioBlock> blocks) {
  bool flushed = false;
  const std::size_t taken = outputRing_.read(blocks, &flushed);
  // Ring space came free: a render thread waiting for a slot goes on.
  if (taken > 0 || flushed) wakeRender();
  FillTarget& fill = outputRing_.fillTarget();
  // Runs for empty pulls as well, before the early return, so the fill target also learns of pulls
  // that brought nothing.
  if (fill.adapt(taken, outputRing_.queued(), livePlayActive(), playWaits(), continuityEpoch_.load())) wakeRender();
  if (taken == 0) return 0;
  const std::int64_t now = steadyNanoseconds();
  for (HeardWatch* watch : {&playHeard_, &seekHeard_}) {
    const std::uint64_t awaited = watch->anchorId.load(std::memory_order_acquire);
    // Id 0 marks a watch that is not armed, and a watch already heard keeps its first measurement.
    if (awaited == 0 || watch->heard.load(std::memory_order_relaxed) != 0) continue;
    for (std::size_t index = 0; index < taken; ++index) {
      if (blocks[index].meta.anchorId != awaited) continue;
      // Measured up to the pull, so the device's own output latency is not included. A request at
      // 1,000,000,000 ns pulled at 1,045,000,000 ns gives 0.045 s. The latency is stored before
      // the release of heard, so a reader that sees heard set also sees its latency.
      watch->latency.store(static_cast<double>(now - watch->requestedAt.load()) * 1e-9);
      watch->heard.store(1, std::memory_order_release);
      break;
    }
  }
  const BlockMetadata& last = blocks[taken - 1].meta;
  lastPulledBeat_.store(last.beat);
  lastPulledKey_.store(last.segmentKey);
  // Stored after beat and key, so a reader that sees this time finds values at least as recent.
  // Zero stands for no pull yet.
  lastPullTime_.store(now);
  return taken;
}

std::vector<SourcePosition> Engine::Impl::sourcePositions() const {
  constexpr std::int64_t kFreshPull = 200'000'000;
  const std::int64_t pulledAt = lastPullTime_.load();
  // The last beat says nothing about the present once pulls have stopped: after 200 ms without a
  // block, no positions are given.
  if (pulledAt == 0 || steadyNanoseconds() - pulledAt > kFreshPull) return {};
  if (playState() != kPlayPlaying || isHolding()) return {};
  return timelineHistory_.positionsAt(lastPulledKey_.load(), lastPulledBeat_.load());
}

bool Engine::Impl::isHolding() const { return holding_.load() != 0 || coverageBlocked_.load() != 0; }

bool Engine::Impl::playWaits() const {
  // Segment ids grow: a seek of an earlier play is older than this play's first segment.
  const std::uint64_t seek = seekHeard_.anchorId.load(std::memory_order_acquire);
  // With the play at anchor 40, an unheard seek at 43 makes the play wait, while one left at 38
  // does not. An unarmed seek has id 0 and never counts.
  const bool seekOnItsWay = seek > playHeard_.anchorId.load(std::memory_order_acquire) && seekHeard_.heard.load() == 0;
  return isHolding() || seekOnItsWay;
}

bool Engine::Impl::emptyPullExcused() const {
  return outputRing_.fillTarget().excuses(playWaits(), continuityEpoch_.load());
}

// A beat begins or moves a hold, and no beat ends it. The exchange counts changes only: two calls
// with beats 4 and 4.5 move the position but raise holds_ once, and ending a hold that is not
// there leaves the counts and the epoch alone.
void Engine::Impl::setHold(std::optional<double> beat) {
  if (beat) {
    holdPosition_.store(*beat);
    if (holding_.exchange(1) == 0) holds_.fetch_add(1);
    return;
  }
  holdPosition_.store(std::numeric_limits<double>::quiet_NaN());
  if (holding_.exchange(0) != 0) {
    holdEnds_.fetch_add(1);
    // The blocks after a hold do not continue those before it: the gap is no shortage.
    advanceContinuityEpoch();
  }
}

// Unlike setHold, this touches neither the hold counts nor the continuity epoch. The beat is
// stored before the flag, so whoever sees a new block finds its beat.
void Engine::Impl::setCoverageBlocked(std::optional<double> beat) {
  coverageBlockedBeat_.store(beat ? *beat : std::numeric_limits<double>::quiet_NaN());
  coverageBlocked_.store(beat ? 1 : 0);
}

void Engine::Impl::watchHeard(HeardWatch& watch, std::uint64_t anchorId, std::int64_t requestedAt,
                              const HeardRecord& record) {
  // Cleared first, so that neither the pull nor the render thread matches the new id against the
  // old request.
  watch.anchorId.store(0, std::memory_order_release);
  watch.heard.store(0);
  watch.latency.store(0.0);
  // -1 means that no block of the anchor has been committed yet.
  watch.blocksAhead.store(-1);
  watch.seenAnchorId.store(0);
  watch.requestedAt.store(requestedAt);
  {
    // The record is a plain structure read by heardStatistics, so it needs the lock; pullBlocks
    // uses only the atomics and never waits for it.
    std::lock_guard lock(heardRecordsMutex_);
    watch.record = record;
  }
  // Stored last with release: a thread that acquires the new id also sees the cleared fields and
  // the new request time.
  watch.anchorId.store(anchorId, std::memory_order_release);
}

void Engine::Impl::awaitPlayHeard(std::uint64_t anchorId, std::int64_t requestedAt, const HeardRecord& record) {
  watchHeard(playHeard_, anchorId, requestedAt, record);
}

void Engine::Impl::awaitSeekHeard(std::uint64_t anchorId, std::int64_t requestedAt, const HeardRecord& record) {
  watchHeard(seekHeard_, anchorId, requestedAt, record);
}

// Only the first commit of a watched anchor counts. If anchor 43 first goes in with 6 blocks
// queued, blocksAhead stays 6 through its later blocks. The count is stored before seenAnchorId,
// which heardStatistics checks before using it.
void Engine::Impl::watchCommitted(std::uint64_t anchorId, std::uint64_t queued) {
  for (HeardWatch* watch : {&playHeard_, &seekHeard_}) {
    if (watch->anchorId.load(std::memory_order_acquire) != anchorId || watch->seenAnchorId.load() == anchorId) continue;
    watch->blocksAhead.store(static_cast<std::int64_t>(queued));
    watch->seenAnchorId.store(anchorId);
  }
}

HeardStatistics Engine::Impl::heardStatistics(const HeardWatch& watch) const {
  const Heard heard = heardOf(watch);
  HeardStatistics statistics;
  statistics.anchorId = heard.anchorId;
  statistics.latency = heard.latency;
  {
    std::lock_guard lock(heardRecordsMutex_);
    statistics.record = watch.record;
  }
  // Replaces whatever the record held: the count applies only if it was taken for this very
  // anchor, else -1.
  statistics.record.ringBlocks =
      heard.anchorId != 0 && watch.seenAnchorId.load() == heard.anchorId ? watch.blocksAhead.load() : -1;
  return statistics;
}

EngineStatistics Engine::Impl::statsSnapshot() const {
  // Starts from the last published statistics and overlays live values. These are loaded one by
  // one, so they need not belong to the same instant.
  EngineStatistics statistics = statistics_.read();
  statistics.playState = playState();
  const FillTarget& fill = outputRing_.fillTarget();
  statistics.fillTarget = fill.current.load();
  statistics.ringUnderruns = fill.underruns.load();
  statistics.ringMinQueued = fill.lowestFill.load();
  statistics.queuedBlocks = outputRing_.queued();
  statistics.seekHeard = heardStatistics(seekHeard_);
  statistics.playHeard = heardStatistics(playHeard_);
  // The play's own hold first; else the coverage block of a source it waits for.
  if (holding_.load() != 0) {
    statistics.holding = 1;
    statistics.holdPosition = holdPosition_.load();
  } else if (coverageBlocked_.load() != 0) {
    statistics.holding = 1;
    statistics.holdPosition = coverageBlockedBeat_.load();
  } else {
    statistics.holding = 0;
    statistics.holdPosition = std::numeric_limits<double>::quiet_NaN();
  }
  statistics.holds = holds_.load();
  // The stems flag counts only during a hold; one left set while nothing holds is reported as 0.
  statistics.waitingForStems = statistics.holding != 0 && waitingForStems_.load() != 0 ? 1 : 0;
  statistics.effectSetups = liveCounters_.effectSetups.load();
  statistics.editsSpliced = liveCounters_.editsSpliced.load();
  statistics.conversationsRetired = liveCounters_.conversationsRetired.load();
  statistics.conversationsRestarted = liveCounters_.conversationsRestarted.load();
  statistics.plays = liveCounters_.plays.load();
  statistics.segments = liveCounters_.segments.load();
  statistics.fedWork = liveCounters_.fedWork.load();
  statistics.coveredStatuses = liveCounters_.coveredStatuses.load();
  statistics.fadedCuts = liveCounters_.fadedCuts.load();
  statistics.immediateCuts = liveCounters_.immediateCuts.load();
  statistics.primedBatches = liveCounters_.primedBatches.load();
  statistics.primedLanes = liveCounters_.primedLanes.load();
  statistics.lateStretches = liveCounters_.lateStretches.load();
  statistics.silentStretchInputs = liveCounters_.silentStretchInputs.load();
  return statistics;
}

Engine::Impl::Heard Engine::Impl::heardOf(const HeardWatch& watch) {
  Heard heard;
  heard.anchorId = watch.anchorId.load(std::memory_order_acquire);
  heard.heard = watch.heard.load(std::memory_order_acquire) != 0;
  // The latency is read only after heard was seen set; until then it is reported as 0.
  heard.latency = heard.heard ? watch.latency.load() : 0.0;
  return heard;
}

Engine::Impl::Heard Engine::Impl::playHeard() const { return heardOf(playHeard_); }

Engine::Impl::Heard Engine::Impl::seekHeard() const { return heardOf(seekHeard_); }

}  // namespace tessaro::audio_engine::engine
