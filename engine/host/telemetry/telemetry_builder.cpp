/*
 * Turns the block being heard, the play loop's state and the engine's statistics into one
 * serialized telemetry frame per update and hands its bytes to the sink. Subscription settings
 * decide whether samples and control values are included. The sequence number, the last coverage
 * miss count and the control keys carry over from one update to the next, and nothing here locks
 * them, so updates must not overlap.
 */
#include "engine/host/telemetry/telemetry_builder.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "engine/host/telemetry/graph_latency.h"

namespace tessaro::audio_engine::host {
namespace {

// Packs the lane into the high 32 bits and the slot into the low 32: lane 2, slot 5 gives
// 8589934597. The mask keeps a wide slot from spilling into the lane.
std::int64_t controlKey(std::uint64_t lane, std::uint64_t slot) {
  return static_cast<std::int64_t>((lane << 32) | (slot & 0xffffffffu));
}

float milliseconds(double seconds) { return static_cast<float>(seconds * 1000.0); }

}  // namespace

TelemetryBuilder::TelemetryBuilder(SessionEngine& engine, Sink sink, SubscriptionSource subscription,
                                   RevisionSource revisions, bool hasEffects, bool hasDeviceOutput,
                                   std::int64_t revisionAtStart)
    : engine_(engine),
      sink_(std::move(sink)),
      subscription_(std::move(subscription)),
      revisions_(std::move(revisions)),
      hasEffects_(hasEffects),
      hasDeviceOutput_(hasDeviceOutput),
      revisionAtStart_(revisionAtStart) {}

// The early returns come before sequence_ and lastCoverageMisses_ change, so a skipped update
// leaves no gap in the numbering and its misses are still flagged in the next frame.
void TelemetryBuilder::update(const std::optional<Heard>& heard, const LoopState& loop, double cueBeat) {
  if (!sink_) return;
  const auto subscription = subscription_();
  if (!subscription) return;
  // The first heard block of a play has no earlier one to give a tempo.
  if (heard && std::isnan(loop.prevBeat)) return;
  const EngineStatistics statistics = engine_.statistics();
  const bool idle = !heard;

  frame_ = TelemetryFrame{};
  frame_.sequence = ++sequence_;
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  // Milliseconds since the epoch in steps of 100 ns: the integer division drops the rest first, so
  // 1234567 ns becomes 12345 steps, then 1.2345 ms.
  frame_.time = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100) /
                10000.0;
  frame_.flags = idle || statistics.holding ? TelemetryFrame::kFlagIdleOrHolding : TelemetryFrame::kFlagPlaying;
  if (statistics.holding && statistics.holdingSecond) frame_.flags |= TelemetryFrame::kFlagHoldingSecond;
  if (idle) frame_.positionBeat = cueBeat;
  // Comes after the cue position so that a hold's beat replaces it when both apply.
  if (statistics.holding) frame_.positionBeat = statistics.holdingBeat;
  if (heard) {
    const engine::BlockMetadata& block = *heard->block;
    // Beats per minute from two successive blocks: beat 10.00 to 10.02 while mix time goes from
    // 5.00 to 5.01 gives 120. Time that stands still or runs back gives 0, which also avoids
    // dividing by zero.
    frame_.tempo =
        block.mixTime > loop.prevTime ? (block.beat - loop.prevBeat) / (block.mixTime - loop.prevTime) * 60.0 : 0.0;
    // Seconds until this block is audible. At 48000 Hz with effects and a master latency of -1,
    // the graph takes 0.032; a device latency of 0.010 and an offset of 0.002 make 0.040. At tempo
    // 120 the heard beat then lies 0.08 before the block's.
    const double audibleIn = graphLatency(block, loop.sampleRate, hasEffects_) + loop.deviceLatency - heard->offset;
    frame_.heardTime = block.mixTime - audibleIn;
    frame_.heardBeat = block.beat - audibleIn * frame_.tempo / 60.0;
    frame_.anchor = static_cast<std::uint32_t>(block.anchorId);
    frame_.mixerLatency = static_cast<float>(block.mixerLatency);
    frame_.masterLatency = static_cast<float>(block.masterLatency < 0.0 ? 0.0 : block.masterLatency);
    frame_.peakLeft = heard->peaks[0];
    frame_.peakRight = heard->peaks[1];
    // Samples must point to two floats for each of the block's frames; they are copied into the
    // frame only if the subscriber asked for the tap.
    if (heard->samples != nullptr && subscription->tap) {
      frame_.samples = TelemetryFrame::Samples{
          heard->samplePosition,
          std::vector<float>(heard->samples, heard->samples + 2 * engine::kBlockFrames)};
    }
  }
  // Compares with the previous frame's total: going from 3 to 5 sets the flag, and staying at 5
  // leaves it clear next time.
  if (statistics.coverageMisses > lastCoverageMisses_) frame_.flags |= TelemetryFrame::kFlagNewCoverageMisses;
  lastCoverageMisses_ = statistics.coverageMisses;
  // A block names the store revision it was rendered from; edits spliced into the play move it on.
  frame_.revision = static_cast<std::uint32_t>(revisionAtStart_);
  // The starting revision stands when nothing is heard, the block has no segment key, or the
  // lookup finds none.
  if (heard && heard->block->segmentKey != 0 && revisions_) {
    if (const auto revision = revisions_(heard->block->segmentKey)) {
      frame_.revision = static_cast<std::uint32_t>(*revision);
    }
  }
  frame_.underruns = static_cast<std::uint32_t>(loop.underruns);
  frame_.deviceLatency = static_cast<float>(loop.deviceLatency);
  frame_.coverageMisses = static_cast<std::uint32_t>(statistics.coverageMisses);
  frame_.blockFrames = engine::kBlockFrames;
  frame_.sampleRate = static_cast<std::int32_t>(loop.sampleRate);
  if (hasDeviceOutput_) {
    frame_.device = TelemetryFrame::Device{
        static_cast<std::uint32_t>(statistics.ringTarget), static_cast<std::uint32_t>(statistics.ringFill),
        static_cast<std::uint32_t>(statistics.ringUnderruns), static_cast<std::uint32_t>(statistics.newestAnchor),
        statistics.newestAnchor == 0 ? std::numeric_limits<double>::quiet_NaN() : statistics.newestBeat};
  }
  const auto& load = statistics.renderLoad;
  // Without rendered blocks the load is left out. The fourth value is the mean render time as a
  // share of the block's playing time: 2.5 ms for a 10 ms block gives 0.25.
  if (load.blocks != 0) {
    frame_.renderLoad = TelemetryFrame::RenderLoad{
        milliseconds(load.meanSeconds),
        milliseconds(load.maxSeconds),
        milliseconds(load.deviationSeconds),
        static_cast<float>(load.meanSeconds / (engine::kBlockFrames / loop.sampleRate)),
        static_cast<std::uint32_t>(load.blocks),
        static_cast<std::uint32_t>(load.leastQueued),
        static_cast<std::uint32_t>(load.lateStretches),
        static_cast<std::uint32_t>(load.missedNoteStarts),
        milliseconds(load.worstNoteLatenessSeconds),
        static_cast<std::uint32_t>(load.fromTimeAdjustments)};
  }
  frame_.levelA = statistics.levels[0];
  frame_.levelB = statistics.levels[1];
  frame_.entries.assign(statistics.entries.begin(), statistics.entries.end());
  if (subscription->controls) {
    frame_.controlValues =
        TelemetryFrame::ControlValues{static_cast<std::uint32_t>(subscription->id), controlValues(*subscription)};
  }
  frame_.serialize(bytes_);
  sink_(bytes_);
}

// Returns one value per subscribed control, in the subscription's order. The caller must have
// checked that controls is set.
std::vector<float> TelemetryBuilder::controlValues(const Session::Subscription& subscription) {
  const auto& controls = *subscription.controls;
  const auto version = engine_.controlMapVersion();
  // Slots are looked up again only when the control list or the engine's map version changes. The
  // version is read before the lookups, so a change during them triggers another rebuild next
  // time.
  if (!keyedControls_ || *keyedControls_ != controls || keyedVersion_ != version) {
    keys_.clear();
    for (const auto& control : controls) {
      const auto slot = engine_.controlNumber(control.control);
      // An unknown control keeps its place as -1, so later values do not shift.
      keys_.push_back(slot ? controlKey(static_cast<std::uint64_t>(control.lane), static_cast<std::uint64_t>(*slot))
                           : -1);
    }
    keyedControls_ = controls;
    keyedVersion_ = version;
  }
  std::unordered_map<std::int64_t, float> current;
  for (const ControlValue& value : engine_.controlValues()) current[controlKey(value.lane, value.slot)] = value.value;
  std::vector<float> values;
  values.reserve(keys_.size());
  for (const auto key : keys_) {
    // NaN marks a control without a current value, which keeps it distinct from a real 0.
    const auto found = key == -1 ? current.end() : current.find(key);
    values.push_back(found == current.end() ? std::numeric_limits<float>::quiet_NaN() : found->second);
  }
  return values;
}

}  // namespace tessaro::audio_engine::host
