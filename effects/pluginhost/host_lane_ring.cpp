/*
 * Takes submitted cells from a shared slot in block order and gives them back marked Done.
 * collectReadyCells() fills the order, then beginBlock() and completeCell() bracket the processing
 * of each cell, which happens in place in its samples. beginBlock() and popEvents() share one
 * event buffer, so a context's events last only until the next pop.
 */
#include "effects/pluginhost/host_lane_ring.h"

using tessaro::AudioCell;
using tessaro::CellState;
using tessaro::sharedLoad;

HostLaneRing::HostLaneRing(tessaro::LaneSlot* slot_, std::uint32_t epoch_, WakeFunction wake, void* context)
    : slot(slot_), epoch(epoch_), wakeEngine(wake), wakeContext(context) {}

int HostLaneRing::collectReadyCells() noexcept {
  int count = 0;
  for (int k = 0; k < tessaro::kCellsPerSlot; ++k) {
    AudioCell& cell = slot->cells[k];
    if (CellState(sharedLoad(cell.state)) != CellState::Submitted || cell.epoch != epoch) continue;
    if (cell.numSamples < 1 || cell.numSamples > tessaro::kCellFrames) {
      completeCell(k, {tessaro::CellStatus::Rejected, 0});
      continue;
    }
    // Insertion by block number, compared by signed difference; equal numbers keep index order.
    int at = count;
    // Across the wrap, block 2147483647 still goes before -2147483648: the second minus the first
    // is 1 as a signed difference, so the later block moves up.
    while (at > 0 && std::int32_t(std::uint32_t(slot->cells[order[std::size_t(at - 1)]].blockNumber) -
                                  std::uint32_t(cell.blockNumber)) > 0) {
      order[std::size_t(at)] = order[std::size_t(at - 1)];
      --at;
    }
    order[std::size_t(at)] = k;
    ++count;
  }
  return count;
}

void HostLaneRing::beginBlock(int k, BlockContext& context) noexcept {
  AudioCell& cell = slot->cells[k];
  context.eventCount = slot->events.pop(poppedEvents.data(), int(poppedEvents.size()));
  context.events = poppedEvents.data();
  // Compared for inequality only, so several reset requests between two blocks cause a single
  // reset.
  context.resetNeeded = cell.resetGeneration != lastResetGeneration;
  lastResetGeneration = cell.resetGeneration;
  float* channels[2] = {cell.samples[0], cell.samples[1]};
  context.buffer.setDataToReferTo(channels, 2, cell.numSamples);
  context.transport = cell.transport;
  context.blockNumber = cell.blockNumber;
}

void HostLaneRing::completeCell(int k, CellResult result) noexcept {
  AudioCell& cell = slot->cells[k];
  cell.status = std::int32_t(result.status);
  cell.latency = result.latency;
  // Status and latency are written first because the engine reads them once it sees Done. The
  // progress count that follows keeps the engine's offline wait from taking a slow host for a
  // stalled one.
  tessaro::sharedExchange(cell.state, std::uint32_t(CellState::Done));
  tessaro::sharedFetchAdd(slot->progress, 1);
  if ((cell.flags & AudioCell::kWakeWhenDone) != 0 || sharedLoad(slot->engineWaiting) != 0) wakeEngine(wakeContext);
}

bool HostLaneRing::hasSubmittedCell() const noexcept {
  for (const AudioCell& cell : slot->cells)
    if (CellState(sharedLoad(cell.state)) == CellState::Submitted && cell.epoch == epoch) return true;
  return false;
}

bool HostLaneRing::engineWaitsFor(int k) const noexcept {
  return (slot->cells[k].flags & AudioCell::kWakeWhenDone) != 0;
}

void HostLaneRing::noteProgress() noexcept { tessaro::sharedFetchAdd(slot->progress, 1); }

int HostLaneRing::popEvents() noexcept { return slot->events.pop(poppedEvents.data(), int(poppedEvents.size())); }

void HostLaneRing::acknowledgeEvents() noexcept {
  tessaro::sharedStore(slot->events.ackIndex, slot->events.readIndex);
}
