// The real-time side of a lane connection: blocks through the lane's ring, and parameter values that
// reach the host as events in the lane's slot instead of messages. Nothing here takes a mutex or
// allocates; waiting for the host is bounded by the ring.
#include <thread>

#include "effects/foundation/logging/logger.h"
#include "effects/pluginhost/client/client_connection.h"

namespace {

// 4096 frames at 44100 Hz.
constexpr double kRecentProcessingSeconds = 0.09287981859410431;
// One limit for a whole drain: drainParameters sets its deadline once, so further passes share
// these 150 ms instead of starting them again.
constexpr double kDrainMs = 150.0;

}  // namespace

void ClientConnection::resetProcessing() {
  if (attached) attachment->ring->requestReset();
}

// Reports 0 when the lane has no remote plug-ins, even if it still holds a slot.
int ClientConnection::getLatency() { return hasRemotePlugins && attached ? attachment->ring->getLatency() : 0; }

void ClientConnection::setOfflineRender(bool offline) {
  offlineRender = offline;
  if (attached) attachment->ring->setOfflineRender(offline);
}

// True when a block with remote plug-ins came through process within the last 93 ms or so. A
// stored time of 0 means that no such block has run yet.
bool ClientConnection::processedRecently() const noexcept {
  const std::int64_t last = lastProcessTime.load();
  if (last == 0) return false;
  return juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - last) < kRecentProcessingSeconds;
}

// Runs one block through the host, or plays it dry while an attach or a detach holds the gate.
// Both ways record an outcome and add the lane's latency to the playhead delay.
void ClientConnection::process(juce::AudioBuffer<float>& block, AudioPlayheadDelay& playheadDelay) {
  // Counted before the early return, so block numbers also advance over blocks without remote
  // plug-ins.
  const std::uint64_t blockNumber = blockCounter++;
  if (!hasRemotePlugins) {
    wasProcessing = false;
    return;
  }
  lastBlock = blockCounter;
  lastProcessTime = juce::Time::getHighResolutionTicks();
  // The attachment, once made, lives as long as the lane; whether it holds a slot is read inside
  // the gate, which an attach or a detach closes.
  if (attachmentMade.load(std::memory_order_acquire)) {
    LaneRing& ring = *attachment->ring;
    LaneGate::ProcessingScope scope(ringGate);
    RingResult result;
    // The first block after a stretch without remote plug-ins must not continue from audio kept
    // before that stretch.
    if (!wasProcessing) ring.clearHistory();
    if (scope && attached) {
      // Done before the block is handed over, so that changes already pending go ahead of it. If
      // another thread is draining, this returns at once and the block does not wait.
      tryPushPendingParameters();
      const tessaro::TransportRecord transport = makeTransportRecord(playheadDelay);
      ring.process(result, block, transport, std::int32_t(blockNumber), offlineRender);
      recordOutcome(result, offlineRender);
      playheadDelay.accumulateLatency(result.latency);
    } else {
      result.outcome = RingOutcome::GaveUp;
      result.crossfadeLength = ring.processDry(block);
      result.latency = getLatency();
      recordOutcome(result, offlineRender);
      playheadDelay.accumulateLatency(result.latency);
    }
  }
  wasProcessing = true;
}

// Reads the playhead without the latency gathered so far and reports that latency separately. With
// 512 samples gathered, the delay goes to 0 for the read and back to 512 afterwards, so the caller
// sees no change.
tessaro::TransportRecord ClientConnection::makeTransportRecord(AudioPlayheadDelay& playheadDelay) {
  const int accumulated = playheadDelay.getLatency();
  playheadDelay.accumulateLatency(-accumulated);
  const AudioPlayhead position = playheadDelay.getDelayed();
  playheadDelay.accumulateLatency(accumulated);
  tessaro::TransportRecord record;
  const auto bpm = position.position.getBpm();
  const auto time = position.position.getTimeInSamples();
  const auto ppq = position.position.getPpqPosition();
  // Tempo, time and position count only together: if one is missing, none is copied and valid is
  // not set to 1.
  if (bpm && time && ppq) {
    record.bpm = *bpm;
    record.timeInSamples = *time;
    record.ppqPosition = *ppq;
    record.valid = 1;
  }
  record.engineLatency = accumulated;
  record.isPlaying = position.position.getIsPlaying() ? 1 : 0;
  return record;
}

void ClientConnection::recordOutcome(const RingResult& result, bool offline) {
  // A bypassed lane plays dry on purpose: none of its blocks is a host's failure.
  if (bypassed.load(std::memory_order_relaxed)) return;
  if (!offline) {
    host->recordLiveBlockOutcome(std::int32_t(result.outcome), result.waitMs);
    return;
  }
  // Offline, every outcome but Wet counts as a dry block, while only a stalled or given-up ring is
  // logged.
  if (result.outcome != RingOutcome::Wet) host->countOfflineDryBlock();
  if (result.outcome == RingOutcome::OfflineStalled || result.outcome == RingOutcome::GaveUp)
    offlineLog.writeToLog(tessaro::LogLevel::Error,
                          "The plugin host stopped responding during an offline render: the plugins' output is missing");
}

// Sends changed values as ring events and returns how many went out. Each dirty flag is cleared
// before the level below it is read, so a change that sets it again during the pass is picked up
// by the next one. Callers go through drainLock, which keeps two threads from pushing at once.
int ClientConnection::pushPendingParameters() {
  if (!parametersDirty.exchange(false)) return 0;
  LaneGate::ProcessingScope scope(pluginsGate);
  if (!scope) {
    // The flag was already taken above; without setting it again the changes would wait until some
    // other parameter moved.
    parametersDirty = true;
    return 0;
  }
  int pushed = 0;
  for (const auto& plugin : remotePlugins) {
    if (!plugin->dirty.exchange(false)) continue;
    for (std::size_t w = 0; w < plugin->wordCount; ++w) {
      std::uint64_t bits = plugin->pendingBits[w].exchange(0);
      while (bits != 0) {
        const int bit = __builtin_ctzll(bits);
        // Word 1 with lowest set bit 3 gives parameter 1 * 64 + 3 = 67.
        const std::size_t index = w * 64 + std::size_t(bit);
        const tessaro::ParameterEvent event{std::uint32_t(plugin->generation), std::uint32_t(index),
                                            plugin->values[index]};
        if (!attached || !attachment->ring->pushEvent(event)) {
          // The current bit is cleared only after a successful push, so bits still holds it and
          // the rest of the word. Or-ing them back keeps bits set meanwhile; later words and
          // plug-ins have not been touched yet.
          plugin->pendingBits[w].fetch_or(bits);
          plugin->dirty = true;
          parametersDirty = true;
          return pushed;
        }
        ++pushed;
        bits &= bits - 1;
      }
    }
  }
  return pushed;
}

// Returns -1 when another thread holds drainLock, as distinct from 0 for nothing pushed. It never
// waits, which the audio thread relies on.
int ClientConnection::tryPushPendingParameters() {
  if (drainLock.exchange(true)) return -1;
  const int pushed = pushPendingParameters();
  drainLock = false;
  return pushed;
}

void ClientConnection::flushPendingParameters() {
  if (!attached || !parametersDirty) return;
  LaneGate::ProcessingScope scope(ringGate);
  if (!scope) return;
  // No block follows here to bring the events to the host's notice, so it is woken, but only if
  // something was pushed.
  if (tryPushPendingParameters() > 0) attachment->ring->wakeHost();
}

void ClientConnection::tick() {
  if (!processedRecently()) flushPendingParameters();
}

// Pushes pending values and waits until the host has taken them, in passes because one may not fit
// them all into the ring. It gives up without a report at the deadline, so a return does not prove
// that everything arrived.
void ClientConnection::drainParameters() {
  if (getLaneState() != Ready || !attached) return;
  const double deadline = juce::Time::getMillisecondCounterHiRes() + kDrainMs;
  for (;;) {
    bool keepGoing = false;
    std::uint32_t written = 0;
    {
      LaneGate::ProcessingScope scope(ringGate);
      if (!scope) return;
      while (drainLock.exchange(true)) {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline) return;
        std::this_thread::yield();
      }
      const int pushed = pushPendingParameters();
      // Read while drainLock is held, so that it marks the end of this pass and not of another
      // thread's later push.
      written = attachment->ring->eventWriteIndex();
      drainLock = false;
      const bool acknowledged = attachment->ring->eventsAcknowledged(written);
      if (!acknowledged) attachment->ring->wakeHost();
      keepGoing = pushed > 0 || !acknowledged;
    }
    // Waited for outside the gate, so that an attach or a detach is not held up by a slow host.
    while (!attachment->ring->eventsAcknowledged(written)) {
      if (juce::Time::getMillisecondCounterHiRes() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!keepGoing || !parametersDirty) return;
  }
}
