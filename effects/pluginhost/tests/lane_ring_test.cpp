// One lane's traffic through the shared audio region: the engine's LaneRing and the host's
// HostLaneRing on a real mapping, the host's part played by the test itself or by a thread.
#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "effects/foundation/process/shared_memory_region.h"
#include "effects/foundation/process/wake_event_pair.h"
#include "effects/pluginhost/host_lane_ring.h"
#include "effects/pluginhost/lane_ring.h"

namespace {

using namespace std::chrono_literals;
using tessaro::CellStatus;

constexpr int kBlock = 2048;

// A stereo block whose samples tell their position in the stream: sample t has the value t / 1e6,
// the right channel negated.
juce::AudioBuffer<float> rampBlock(int blockNumber, int frames = kBlock) {
  juce::AudioBuffer<float> block(2, frames);
  for (int i = 0; i < frames; ++i) {
    const float value = float(blockNumber * kBlock + i) * 1e-6f;
    block.setSample(0, i, value);
    block.setSample(1, i, -value);
  }
  return block;
}

juce::AudioBuffer<float> constantBlock(int frames) {
  juce::AudioBuffer<float> block(2, std::max(frames, 0));
  block.clear();
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < frames; ++i) block.setSample(c, i, 1.0f);
  return block;
}

// The stream value at time t (0 before the stream began).
float rampAt(long t) { return t < 0 ? 0.0f : float(t) * 1e-6f; }

bool alwaysWaitOn(void* pair, int timeoutMs) {
  static_cast<tessaro::WakeEventPair*>(pair)->wait(timeoutMs);
  return true;
}

class LaneRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    mapping = tessaro::SharedMemoryRegion::create(tessaro::regionSizeFor(1), error);
    ASSERT_TRUE(mapping) << error;
    view = tessaro::initSharedRegion(mapping->data(), mapping->size(), 1, 5);
    slot = view.slot(0);
    auto created = tessaro::WakeEventPair::create(error);
    ASSERT_TRUE(created) << error;
    engineEvents = std::move(created->pair);
    hostEvents = tessaro::WakeEventPair::fromInherited(std::move(created->peerHandles), error);
    ASSERT_TRUE(hostEvents) << error;
    ring = std::make_unique<LaneRing>(slot, 5, &tessaro::WakeEventPair::wakePeer, &engineEvents);
    ring->setWaitForHost(&alwaysWaitOn, &engineEvents);
    ring->setCatchUpBudget(LaneRing::kCatchUpBudgetMs);
    ring->resetForEpoch(5);
    host = std::make_unique<HostLaneRing>(slot, 5, &tessaro::WakeEventPair::wakePeer, &*hostEvents);
  }

  void TearDown() override { stopHostThread(); }

  // The host's part: every submitted cell scaled by `gain` and given back with that latency.
  int serveCells(float gain = 0.5f, std::int32_t latency = 0, CellStatus status = CellStatus::Processed) {
    const int count = host->collectReadyCells();
    for (int i = 0; i < count; ++i) {
      BlockContext context;
      const int cell = host->cellOrder(i);
      host->beginBlock(cell, context);
      context.buffer.applyGain(gain);
      host->completeCell(cell, {status, latency});
    }
    return count;
  }

  void startHostThread(float gain = 0.5f) {
    hostRunning = true;
    hostThread = std::thread([this, gain] {
      while (hostRunning) {
        hostEvents->wait(20);
        serveCells(gain);
      }
    });
  }

  void stopHostThread() {
    hostRunning = false;
    if (hostThread.joinable()) hostThread.join();
  }

  RingResult run(juce::AudioBuffer<float>& block, std::int32_t number, bool offline = false) {
    RingResult result;
    ring->process(result, block, {}, number, offline);
    return result;
  }

  std::optional<tessaro::SharedMemoryRegion> mapping;
  remote::Region view;
  tessaro::LaneSlot* slot = nullptr;
  tessaro::WakeEventPair engineEvents;
  std::optional<tessaro::WakeEventPair> hostEvents;
  std::unique_ptr<LaneRing> ring;
  std::unique_ptr<HostLaneRing> host;
  std::atomic<bool> hostRunning{false};
  std::thread hostThread;
};

TEST_F(LaneRingTest, ALiveLaneReturnsThePreviousBlocksOutputAndPlaysDryBeforeIt) {
  auto first = rampBlock(0);
  const RingResult start = run(first, 0);
  EXPECT_EQ(start.outcome, RingOutcome::NoCell);
  EXPECT_TRUE(start.submitted);
  EXPECT_EQ(start.latency, kBlock);
  // Dry, delayed by one block: nothing came before.
  EXPECT_EQ(first.getSample(0, 100), 0.0f);
  ASSERT_EQ(serveCells(0.5f), 1);

  auto second = rampBlock(1);
  const RingResult wet = run(second, 1);
  EXPECT_EQ(wet.outcome, RingOutcome::Wet);
  EXPECT_EQ(wet.latency, kBlock);
  // The switch from dry to host output is crossfaded; after it, block 0 scaled by the host.
  EXPECT_EQ(wet.crossfadeLength, 128);
  for (int i : {128, 500, 2047}) {
    EXPECT_FLOAT_EQ(second.getSample(0, i), 0.5f * rampAt(i)) << i;
    EXPECT_FLOAT_EQ(second.getSample(1, i), -0.5f * rampAt(i)) << i;
  }
}

TEST_F(LaneRingTest, AnOfflineLaneWaitsForItsOwnBlockAndAddsNoBlockOfLatency) {
  ring->setOfflineRender(true);
  startHostThread(0.25f);
  for (int n = 0; n < 3; ++n) {
    auto block = rampBlock(n);
    const RingResult result = run(block, n, true);
    EXPECT_EQ(result.outcome, RingOutcome::Wet) << n;
    EXPECT_EQ(result.latency, 0);
    EXPECT_FLOAT_EQ(block.getSample(0, 700), 0.25f * rampAt(n * kBlock + 700));
  }
}

TEST_F(LaneRingTest, DryBlocksAreTheInputDelayedByTheReportedLatency) {
  ring->setPluginLatency(300);
  // Short blocks never reach the host but keep the stream's timing.
  auto shortBlock = rampBlock(0, 1000);
  const RingResult result = run(shortBlock, 0);
  EXPECT_FALSE(result.submitted);
  EXPECT_EQ(result.outcome, RingOutcome::NoCell);
  EXPECT_EQ(serveCells(), 0);
  auto next = rampBlock(0, kBlock);
  // Written after the 1000 frames above: stream positions 1000 to 3047 of a ramp starting at 0.
  for (int i = 0; i < kBlock; ++i) next.setSample(0, i, rampAt(1000 + i));
  run(next, 1);
  const int latency = kBlock + 300;
  for (int i : {0, 2047}) EXPECT_FLOAT_EQ(next.getSample(0, i), rampAt(1000 + i - latency)) << i;

  for (int frames : {0, 4096}) {
    auto invalid = constantBlock(frames);
    const RingResult refused = run(invalid, 2);
    EXPECT_EQ(refused.outcome, RingOutcome::InvalidBlock) << frames;
    EXPECT_EQ(invalid.getMagnitude(0, frames), 0.0f);
  }
}

TEST_F(LaneRingTest, AResetAbandonsWhatIsInFlightAndTellsTheHost) {
  auto block = rampBlock(0);
  run(block, 0);
  ring->requestReset();
  serveCells();
  auto next = rampBlock(1);
  const RingResult result = run(next, 1);
  EXPECT_EQ(result.outcome, RingOutcome::Abandoned);
  // The history was cleared: nothing of block 0 plays dry.
  EXPECT_EQ(next.getMagnitude(0, kBlock), 0.0f);
  // The cell of block 1 carries the new reset count, which the host sees once.
  int cells = host->collectReadyCells();
  ASSERT_EQ(cells, 1);
  BlockContext context;
  host->beginBlock(host->cellOrder(0), context);
  EXPECT_TRUE(context.resetNeeded);
  EXPECT_EQ(context.blockNumber, 1);
  host->completeCell(host->cellOrder(0), {});
  auto third = rampBlock(2);
  run(third, 2);
  ASSERT_EQ(host->collectReadyCells(), 1);
  host->beginBlock(host->cellOrder(0), context);
  EXPECT_FALSE(context.resetNeeded);
}

TEST_F(LaneRingTest, WhatTheHostReportsIsCheckedBeforeItIsPlayed) {
  struct Case {
    const char* what;
    CellStatus status;
    std::int32_t latency;
    RingOutcome outcome;
    std::int32_t storedLatency;
  };
  const Case cases[] = {
      {"processed", CellStatus::Processed, 100, RingOutcome::Wet, 100},
      {"skipped", CellStatus::Skipped, 0, RingOutcome::HostSkipped, 100},
      {"rejected", CellStatus::Rejected, 0, RingOutcome::HostRejected, 100},
      {"unknown status", CellStatus(9), 0, RingOutcome::Mismatch, 100},
      {"negative latency", CellStatus::Processed, -1, RingOutcome::Mismatch, 100},
      {"latency above two seconds", CellStatus::Processed, 88201, RingOutcome::LatencyTooLarge, 88200},
  };
  ring->setOfflineRender(true);
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The host answers before the engine collects: the engine's offline wait finds the cell done.
    std::thread answer([&] {
      while (serveCells(0.5f, c.latency, c.status) == 0) std::this_thread::sleep_for(1ms);
    });
    auto block = rampBlock(number);
    const RingResult result = run(block, number++, true);
    answer.join();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(ring->getLatency(), c.storedLatency);
  }
}

TEST_F(LaneRingTest, ACellOfAnotherEpochIsAMismatchAndABadSizeIsRejectedByTheHost) {
  auto block = rampBlock(0);
  run(block, 0);
  slot->cells[0].epoch = 4;  // left over from an earlier host
  EXPECT_EQ(host->collectReadyCells(), 0);
  tessaro::sharedStore(slot->cells[0].state, std::uint32_t(tessaro::CellState::Done));
  auto next = rampBlock(1);
  EXPECT_EQ(run(next, 1).outcome, RingOutcome::Mismatch);

  // A size the engine never writes.
  slot->cells[1].numSamples = 4096;
  slot->cells[1].epoch = 5;
  tessaro::sharedStore(slot->cells[1].state, std::uint32_t(tessaro::CellState::Submitted));
  EXPECT_EQ(host->collectReadyCells(), 0);
  EXPECT_EQ(slot->cells[1].status, std::int32_t(CellStatus::Rejected));
  EXPECT_EQ(tessaro::sharedLoad(slot->cells[1].state), std::uint32_t(tessaro::CellState::Done));
}

TEST_F(LaneRingTest, SwitchesBetweenHostOutputAndDryAreCrossfadedOnlyAtTheSwitch) {
  juce::AudioBuffer<float> ones(2, kBlock);
  int number = 0;
  auto block = [&] {
    for (int c = 0; c < 2; ++c) juce::FloatVectorOperations::fill(ones.getWritePointer(c), 1.0f, kBlock);
    return run(ones, number++);
  };
  EXPECT_EQ(block().crossfadeLength, 0);  // dry, nothing before it
  serveCells(0.5f);
  EXPECT_EQ(block().crossfadeLength, 128);  // dry to host output
  serveCells(0.5f);
  const RingResult stillWet = block();
  EXPECT_EQ(stillWet.outcome, RingOutcome::Wet);
  EXPECT_EQ(stillWet.crossfadeLength, 0);
  // The host misses a block: host output to dry, faded from the mirrored tail of the last host block.
  ring->markHostDown();
  const RingResult dry = block();
  EXPECT_EQ(dry.outcome, RingOutcome::GaveUp);
  EXPECT_EQ(dry.crossfadeLength, 128);
  const double angle = 1.0 * juce::MathConstants<double>::halfPi / 129.0;
  EXPECT_NEAR(ones.getSample(0, 0), std::sin(angle) * 1.0 + std::cos(angle) * 0.5, 1e-6);
  EXPECT_FLOAT_EQ(ones.getSample(0, 200), 1.0f);
  EXPECT_EQ(block().crossfadeLength, 0);  // dry after dry
}

TEST_F(LaneRingTest, LateAndMissingOutputPlaysDryAndTheRingNeverBlocksForLong) {
  auto first = rampBlock(0);
  run(first, 0);
  // The host does not answer: the live lane waits at most its catch-up budget.
  auto second = rampBlock(1);
  const RingResult late = run(second, 1);
  EXPECT_EQ(late.outcome, RingOutcome::Late);
  EXPECT_GT(late.waitMs, 0.0);
  EXPECT_EQ(tessaro::sharedLoad(slot->engineWaiting), 0u);
  // Blocks 0 and 1 hold two cells; two more and the ring is full.
  for (int n = 2; n < 4; ++n) {
    auto block = rampBlock(n);
    run(block, n);
  }
  auto full = rampBlock(4);
  const RingResult notSubmitted = run(full, 4);
  EXPECT_FALSE(notSubmitted.submitted);
  auto after = rampBlock(5);
  EXPECT_EQ(run(after, 5).outcome, RingOutcome::NotSubmitted);
  // The host catches up; late blocks' cells are taken back.
  serveCells();
  auto recovered = rampBlock(6);
  const RingResult result = run(recovered, 6);
  EXPECT_GT(result.reclaimed + int(result.submitted), 0);
}

TEST_F(LaneRingTest, AnOfflineBlockGivesUpWhenTheHostMakesNoProgress) {
  ring->setOfflineRender(true);
  ring->setStallTimeout(100);
  auto block = rampBlock(0);
  EXPECT_EQ(run(block, 0, true).outcome, RingOutcome::OfflineStalled);
  // Later blocks do not wait again until the host's progress moves.
  auto next = rampBlock(1);
  EXPECT_EQ(run(next, 1, true).outcome, RingOutcome::OfflineStalled);
  ring->markHostDown();
  auto gone = rampBlock(2);
  EXPECT_EQ(run(gone, 2, true).outcome, RingOutcome::GaveUp);
  // Dry blocks of an offline lane are the input without added latency.
  EXPECT_FLOAT_EQ(gone.getSample(0, 10), rampAt(2 * kBlock + 10));
}

TEST_F(LaneRingTest, TheHostTakesCellsInBlockOrderAndPluginWordsStayInTheirSlots) {
  ring->setOfflineRender(true);
  // Two blocks submitted out of order by hand.
  for (int k = 0; k < 2; ++k) {
    tessaro::AudioCell& cell = slot->cells[k];
    cell.epoch = 5;
    cell.blockNumber = k == 0 ? 8 : 7;
    cell.numSamples = kBlock;
    tessaro::sharedStore(cell.state, std::uint32_t(tessaro::CellState::Submitted));
  }
  ASSERT_EQ(host->collectReadyCells(), 2);
  EXPECT_EQ(slot->cells[host->cellOrder(0)].blockNumber, 7);
  EXPECT_EQ(slot->cells[host->cellOrder(1)].blockNumber, 8);

  EXPECT_TRUE(ring->setPluginWord(31, 9, true));
  EXPECT_FALSE(ring->setPluginWord(32, 9, true));
  EXPECT_EQ(slot->pluginWord(31).generation, 9u);
  ring->resetForEpoch(6);
  EXPECT_EQ(slot->pluginWord(31).generation, 0u);
  EXPECT_EQ(tessaro::sharedLoad(slot->cells[0].state), std::uint32_t(tessaro::CellState::Free));
}

}  // namespace
