/*
 * Passes audio blocks to a plug-in host through cells in shared memory and returns the host's
 * output or a delayed copy of the input. process() frees finished cells, applies reset requests,
 * submits the new block, records its input in a history ring and then collects a block: the one
 * just submitted if offlineRender is set, otherwise the one before it. Trackers remember what was
 * submitted in each cell, and the host's answer is checked against them. When collect() returns
 * anything but Wet, the block is filled from the history at the reported latency, and crossfade()
 * smooths the change between the two.
 */
#include "effects/pluginhost/lane_ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/foundation/realtime/spin_pause.h"

using tessaro::AudioCell;
using tessaro::CellState;
using tessaro::kCellFrames;
using tessaro::kCellsPerSlot;
using tessaro::sharedLoad;
using tessaro::sharedStore;

namespace {

std::int64_t ticksNow() noexcept { return juce::Time::getHighResolutionTicks(); }

double ticksToMs(std::int64_t ticks) noexcept {
  return double(ticks) * 1000.0 / double(juce::Time::getHighResolutionTicksPerSecond());
}

std::int64_t msToTicks(double ms) noexcept {
  return std::int64_t(ms * double(juce::Time::getHighResolutionTicksPerSecond()) / 1000.0);
}

// How long an offline wait looks for the host's output before it sleeps: 50 microseconds.
const std::int64_t kOfflineSpinTicks = msToTicks(0.05);

CellState stateOf(const AudioCell& cell) noexcept { return CellState(sharedLoad(cell.state)); }

void release(AudioCell& cell) noexcept { sharedStore(cell.state, std::uint32_t(CellState::Free)); }

}  // namespace

LaneRing::LaneRing(tessaro::LaneSlot* slot_, std::int32_t epoch_, WakeFunction wakeHost, void* context)
    : slot(slot_), epoch(epoch_), wakeFunction(wakeHost), wakeContext(context) {
  for (auto& channel : history) channel.assign(std::size_t(kHistoryFrames), 0.0f);
}

// Without a wait function neither waitLive() nor waitOffline() waits at all, and a cell that is
// still submitted counts at once as late or stalled.
void LaneRing::setWaitForHost(WaitFunction wait, void* context) {
  waitFunction = wait;
  waitContext = context;
  stallTimeoutMs = kStallTimeoutMs;
}

void LaneRing::setCatchUpBudget(double milliseconds) { catchUpBudget = msToTicks(std::max(milliseconds, 0.0)); }

// Frees the cells whatever state they are in and forgets their trackers, so it must not overlap
// with process(), which uses both. The history and fade state stay, so the dry signal carries on
// across the change of epoch.
void LaneRing::resetForEpoch(std::int32_t newEpoch) {
  epoch = newEpoch;
  for (int k = 0; k < kCellsPerSlot; ++k) {
    release(slot->cells[k]);
    trackers[k] = {};
  }
  missedBlock = false;
  slot->events.reset();
  for (std::uint32_t& word : slot->pluginWords) sharedStore(word, 0);
  hostDown.store(false);
  stalled = false;
}

void LaneRing::rebind(tessaro::LaneSlot* newSlot, std::int32_t newEpoch) {
  slot = newSlot;
  resetForEpoch(newEpoch);
}

// Outside offline rendering the output is that of the previous block, which adds one cell's
// length. readDelayedDry() uses this same value, so dry and wet audio line up in time.
std::int32_t LaneRing::getLatency() const noexcept {
  return pluginLatency.load() + (offlineRender.load() ? 0 : kCellFrames);
}

void LaneRing::setPluginLatency(std::int32_t samples) noexcept {
  pluginLatency.store(std::clamp(samples, 0, kMaxLatency));
}

bool LaneRing::setPluginWord(int pluginSlot, std::uint32_t generation, bool enabled) noexcept {
  if (pluginSlot < 0 || pluginSlot >= tessaro::kPluginWordsPerSlot) return false;
  // The lowest bit is the enabled flag and the generation sits above it: generation 5 gives 11
  // when enabled and 10 when disabled.
  sharedStore(slot->pluginWords[pluginSlot], generation * 2 + (enabled ? 1u : 0u));
  return true;
}

void LaneRing::wakeHost() noexcept {
  if (wakeFunction != nullptr) wakeFunction(wakeContext);
}

// The flag spares refilling rings that are already zero; writeHistory() takes it back. Fade state
// 0 makes the next block start without a crossfade.
void LaneRing::clearHistory() noexcept {
  if (!historyClear) {
    for (auto& channel : history) std::fill(channel.begin(), channel.end(), 0.0f);
    historyClear = true;
  }
  fadeState = 0;
}

void LaneRing::process(RingResult& result, juce::AudioBuffer<float>& buffer, const tessaro::TransportRecord& transport,
                       std::int32_t blockNumber, bool offline) {
  const int n = buffer.getNumSamples();
  const bool offlineRing = offlineRender.load();
  result = RingResult{};
  // Such a block leaves the cells and the history untouched, and with the fade state at 0 the
  // block after it is not faded against older audio.
  if (n < 1 || n > kCellFrames) {
    buffer.clear();
    fadeState = 0;
    result.outcome = RingOutcome::InvalidBlock;
    result.latency = getLatency();
    return;
  }
  const std::int32_t wanted = offlineRing ? blockNumber : blockNumber - 1;
  const bool waitMode = offlineRing || offline;
  result.reclaimed = reclaim(blockNumber - 1);
  const std::uint32_t generation = takeResetRequests();
  result.submitted = n == kCellFrames && submit(buffer, transport, blockNumber, generation, waitMode);
  // The input must be saved before collect(), which may overwrite the buffer with the host's
  // output.
  writeHistory(buffer);
  const bool missed = n == kCellFrames && !result.submitted;
  // Offline, collect() looks for this very block, so the miss is noted before it. Otherwise it
  // looks for the previous one, and noting the miss earlier would overwrite that block's record:
  // if 7 and 8 both miss, the call for 8 must still find 7.
  if (offlineRing && missed) {
    missedBlock = true;
    missedBlockNumber = blockNumber;
  }
  result.outcome = collect(result, buffer, wanted, waitMode);
  if (!offlineRing && missed) {
    missedBlock = true;
    missedBlockNumber = blockNumber;
  }
  if (result.outcome != RingOutcome::Wet) replaceWithDry(buffer);
  result.crossfadeLength = crossfade(buffer, result.outcome == RingOutcome::Wet);
  clearExtraChannels(buffer);
  result.latency = getLatency();
}

// Leaves the cells alone but keeps the history and fade state going, so that a later process() has
// past input to delay and can fade from dry to wet.
int LaneRing::processDry(juce::AudioBuffer<float>& buffer) {
  const int n = buffer.getNumSamples();
  if (n < 1 || n > kCellFrames) {
    buffer.clear();
    fadeState = 0;
    return 0;
  }
  writeHistory(buffer);
  replaceWithDry(buffer);
  const int length = crossfade(buffer, false);
  clearExtraChannels(buffer);
  return length;
}

// Two kinds of cell are kept: a tracked one the host still holds, and a finished one of the
// previous block that was not abandoned, which collect() may want now. In the call for block 10, a
// finished block 9 stays and a finished block 8 that came too late is freed. The count covers
// cells found in a state that neither the tracker nor the protocol explains.
int LaneRing::reclaim(std::int32_t previous) noexcept {
  int count = 0;
  for (int k = 0; k < kCellsPerSlot; ++k) {
    AudioCell& cell = slot->cells[k];
    const CellState st = stateOf(cell);
    const Tracker& tracker = trackers[k];
    if (st == CellState::Submitted && tracker.valid) continue;
    if (st == CellState::Done && tracker.valid && !tracker.abandoned && tracker.blockNumber == previous) continue;
    if (st != CellState::Free && st != CellState::Done) ++count;
    release(cell);
    trackers[k].valid = false;
  }
  return count;
}

// Runs before submit(), so the blocks already under way are abandoned while the new one carries
// the new generation and stays wanted.
std::uint32_t LaneRing::takeResetRequests() noexcept {
  const std::uint32_t requests = resetRequests.load();
  if (requests != resetSeen) {
    resetSeen = requests;
    for (Tracker& tracker : trackers)
      if (tracker.valid) tracker.abandoned = true;
    missedBlock = false;
    clearHistory();
  }
  return resetSeen;
}

bool LaneRing::submit(const juce::AudioBuffer<float>& buffer, const tessaro::TransportRecord& transport,
                      std::int32_t block, std::uint32_t generation, bool waitMode) noexcept {
  for (int k = 0; k < kCellsPerSlot; ++k) {
    AudioCell& cell = slot->cells[k];
    if (stateOf(cell) != CellState::Free) continue;
    const int n = buffer.getNumSamples();
    // The supervisor's watchdog reads the epoch of any cell at any time.
    tessaro::sharedStore(cell.epoch, std::uint32_t(epoch));
    cell.blockNumber = block;
    cell.numSamples = n;
    cell.transport = transport;
    cell.resetGeneration = generation;
    cell.flags = waitMode ? AudioCell::kWakeWhenDone : 0;
    cell.status = 0;
    cell.latency = 0;
    for (int c = 0; c < 2; ++c) {
      // The host processes two channels in every cell, so a missing one is sent as silence and not
      // as an older block's samples.
      if (c < buffer.getNumChannels())
        std::memcpy(cell.samples[c], buffer.getReadPointer(c), sizeof(float) * std::size_t(n));
      else
        std::memset(cell.samples[c], 0, sizeof(float) * std::size_t(n));
    }
    // The state is stored last, because the host reads the other fields as soon as it sees
    // Submitted.
    sharedStore(cell.state, std::uint32_t(CellState::Submitted));
    trackers[k] = {true, false, block, n, ticksNow()};
    wakeHost();
    return true;
  }
  return false;
}

RingOutcome LaneRing::collect(RingResult& result, juce::AudioBuffer<float>& buffer, std::int32_t wanted,
                              bool waitMode) noexcept {
  int k = 0;
  while (k < kCellsPerSlot && !(trackers[k].valid && trackers[k].blockNumber == wanted)) ++k;
  if (k == kCellsPerSlot) return missedBlock && missedBlockNumber == wanted ? RingOutcome::NotSubmitted : RingOutcome::NoCell;
  Tracker& tracker = trackers[k];
  // An abandoned cell is not released here, as the host may still be working in it; reclaim()
  // frees it once it is Done.
  if (tracker.abandoned) return RingOutcome::Abandoned;
  AudioCell& cell = slot->cells[k];
  if (stateOf(cell) == CellState::Submitted) {
    if (waitMode)
      waitOffline(cell);
    else
      waitLive(result, cell, tracker);
    if (stateOf(cell) == CellState::Submitted) {
      if (hostDown.load()) return RingOutcome::GaveUp;
      // The tracker stays valid, so the cell remains the host's until it is Done and a later
      // reclaim() frees it.
      return waitMode ? RingOutcome::OfflineStalled : RingOutcome::Late;
    }
  }
  const RingOutcome outcome = stateOf(cell) == CellState::Done ? verifyAndCopy(cell, tracker, buffer) : RingOutcome::Mismatch;
  release(cell);
  tracker.valid = false;
  return outcome;
}

RingOutcome LaneRing::verifyAndCopy(AudioCell& cell, const Tracker& tracker, juce::AudioBuffer<float>& buffer) noexcept {
  // The host may have written anything into the cell: every value is checked before it is used.
  const std::int32_t cellSamples = cell.numSamples;
  if (std::int32_t(cell.epoch) != epoch || cell.blockNumber != tracker.blockNumber || cellSamples != tracker.numSamples)
    return RingOutcome::Mismatch;
  const std::int32_t status = cell.status;
  if (status == std::int32_t(tessaro::CellStatus::Skipped)) return RingOutcome::HostSkipped;
  if (status == std::int32_t(tessaro::CellStatus::Rejected)) return RingOutcome::HostRejected;
  if (status != 0) return RingOutcome::Mismatch;
  const std::int32_t latency = cell.latency;
  if (latency < 0) return RingOutcome::Mismatch;
  const int n = buffer.getNumSamples();
  if (cellSamples != n) return RingOutcome::SizeMismatch;
  // The clamped value is stored even when the latency is then refused, so the dry signal that
  // replaces this block is already delayed by the limit.
  pluginLatency.store(std::min(latency, kMaxLatency));
  if (latency > kMaxLatency) return RingOutcome::LatencyTooLarge;
  for (int c = 0; c < std::min(2, buffer.getNumChannels()); ++c)
    std::memcpy(buffer.getWritePointer(c), cell.samples[c], sizeof(float) * std::size_t(n));
  return RingOutcome::Wet;
}

void LaneRing::waitLive(RingResult& result, AudioCell& cell, const Tracker& tracker) noexcept {
  // The budget counts from the submission, not from this call: with 5 ms allowed and a block
  // submitted 4 ms ago, 1 ms is left.
  const std::int64_t deadline = tracker.submitTicks + catchUpBudget;
  const std::int64_t began = ticksNow();
  if (catchUpBudget == 0 || began >= deadline || waitFunction == nullptr || hostDown.load()) return;
  // Raised before the loop first reads the state, since the host marks the cell Done and then
  // looks at this flag. A cell submitted live does not ask for a wake-up itself.
  sharedStore(slot->engineWaiting, 1);
  for (std::int64_t now = began; stateOf(cell) == CellState::Submitted && now < deadline; now = ticksNow()) {
    const int waitMs = std::max(1, int(std::ceil(ticksToMs(deadline - now))));
    if (!waitFunction(waitContext, waitMs)) {
      hostDown.store(true);
      break;
    }
  }
  sharedStore(slot->engineWaiting, 0);
  result.waitMs = ticksToMs(ticksNow() - began);
}

void LaneRing::waitOffline(AudioCell& cell) noexcept {
  if (waitFunction == nullptr || hostDown.load()) return;
  // After a stall, later blocks return at once until the host's progress count moves, so a render
  // does not sit through the full timeout for each of them.
  if (stalled) {
    if (sharedLoad(slot->progress) == stalledProgress) return;
    stalled = false;
  }
  // A host that keeps up finishes a block within microseconds: looking for the output a little
  // while before sleeping saves the wake-up, which costs more than the block on a busy machine.
  const std::int64_t spinEnd = ticksNow() + kOfflineSpinTicks;
  while (stateOf(cell) == CellState::Submitted && ticksNow() < spinEnd && !hostDown.load(std::memory_order_relaxed))
    tessaro::pauseWhileSpinning();
  std::uint32_t progress = sharedLoad(slot->progress);
  std::uint32_t since = juce::Time::getMillisecondCounter();
  while (stateOf(cell) == CellState::Submitted) {
    if (hostDown.load()) return;
    const std::uint32_t now = juce::Time::getMillisecondCounter();
    const std::uint32_t current = sharedLoad(slot->progress);
    if (current != progress) {
      progress = current;
      // Any progress restarts the timeout, so a host working through earlier blocks is not given
      // up. The unsigned difference stays right when the millisecond counter wraps.
      since = now;
    } else if (now - since >= std::uint32_t(stallTimeoutMs)) {
      stalled = true;
      stalledProgress = current;
      return;
    }
    if (!waitFunction(waitContext, std::min(stallTimeoutMs, 100))) hostDown.store(true);
  }
}

void LaneRing::writeHistory(const juce::AudioBuffer<float>& buffer) noexcept {
  const int n = buffer.getNumSamples();
  for (int c = 0; c < 2; ++c) {
    float* ring = history[c].data();
    const float* input = c < buffer.getNumChannels() ? buffer.getReadPointer(c) : nullptr;
    const int first = std::min(n, kHistoryFrames - historyWritePos);
    if (input != nullptr) {
      // The part that does not fit before the ring's end goes to its front: with 1000 frames,
      // position 990 and 64 samples, 10 are written at the end and 54 at the start.
      std::memcpy(ring + historyWritePos, input, sizeof(float) * std::size_t(first));
      std::memcpy(ring, input + first, sizeof(float) * std::size_t(n - first));
    } else {
      std::memset(ring + historyWritePos, 0, sizeof(float) * std::size_t(first));
      std::memset(ring, 0, sizeof(float) * std::size_t(n - first));
    }
  }
  historyWritePos = (historyWritePos + n) % kHistoryFrames;
  historyClear = false;
}

void LaneRing::readDelayedDry(float* left, float* right, int blockLength, int frames) const noexcept {
  // The block just written lies behind historyWritePos; its dry output starts the reported latency
  // before it.
  int start = (historyWritePos - blockLength - getLatency()) % kHistoryFrames;
  // The remainder of a negative number is negative in C++: with 1000 frames, position 100, a block
  // of 64 and a latency of 164, the start is -128 and becomes 872.
  if (start < 0) start += kHistoryFrames;
  float* out[2] = {left, right};
  for (int c = 0; c < 2; ++c) {
    if (out[c] == nullptr) continue;
    const float* ring = history[c].data();
    const int first = std::min(frames, kHistoryFrames - start);
    std::memcpy(out[c], ring + start, sizeof(float) * std::size_t(first));
    std::memcpy(out[c] + first, ring, sizeof(float) * std::size_t(frames - first));
  }
}

void LaneRing::replaceWithDry(juce::AudioBuffer<float>& buffer) noexcept {
  const int n = buffer.getNumSamples();
  float* left = buffer.getNumChannels() > 0 ? buffer.getWritePointer(0) : nullptr;
  float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : nullptr;
  readDelayedDry(left, right, n, n);
}

// Fade state 1 means the last block was dry, 2 that it was wet and its tail is saved, 0 that there
// is nothing to fade from. A fade therefore happens only when the kind changes. Going wet, it
// fades out of this block's own dry signal; going dry, no further wet audio exists, so the saved
// tail is played backwards.
int LaneRing::crossfade(juce::AudioBuffer<float>& buffer, bool wet) noexcept {
  const int n = buffer.getNumSamples();
  const std::uint8_t expected = wet ? 1 : 2;
  const int length = fadeState == expected ? std::min(n, kFadeLength) : 0;
  const int channels = std::min(2, buffer.getNumChannels());
  if (length > 0) {
    if (wet) {
      // The dry signal of this block's first samples, to fade out of.
      readDelayedDry(dryFade[0], dryFade[1], n, length);
    }
    // Dividing by length + 1 leaves out both end points: a length of 3 gives 22.5, 45 and 67.5
    // degrees. The squares of the sine and cosine gains add up to 1.
    const double step = (juce::MathConstants<double>::halfPi) / double(length + 1);
    for (int c = 0; c < channels; ++c) {
      float* out = buffer.getWritePointer(c);
      for (int i = 0; i < length; ++i) {
        const double angle = double(i + 1) * step;
        const float other = wet ? dryFade[c][i] : wetTail[c][kFadeLength - 1 - i];
        out[i] = float(std::sin(angle)) * out[i] + float(std::cos(angle)) * other;
      }
    }
  }
  if (wet) {
    if (n > kFadeLength) {
      for (int c = 0; c < 2; ++c) {
        // The tail stops one sample short of the block's end, because that last sample has just
        // been played and the mirrored tail continues from it. With a fade of 4 and a block of 10,
        // samples 5 to 8 are saved and read back as 8, 7, 6, 5. This needs one sample more than
        // the fade length.
        if (c < buffer.getNumChannels())
          std::memcpy(wetTail[c], buffer.getReadPointer(c) + n - (kFadeLength + 1), sizeof wetTail[c]);
        else
          std::memset(wetTail[c], 0, sizeof wetTail[c]);
      }
      fadeState = 2;
    } else {
      fadeState = 0;
    }
  } else {
    fadeState = 1;
  }
  return length;
}

void LaneRing::clearExtraChannels(juce::AudioBuffer<float>& buffer) noexcept {
  // Cells and history carry two channels, so further ones would otherwise pass the input through
  // undelayed.
  for (int c = 2; c < buffer.getNumChannels(); ++c) buffer.clear(c, 0, buffer.getNumSamples());
}
